#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platforms/common/entry.h"
#include "platforms/common/program_file.h"
#include "platforms/window/window_platform.h"

namespace k4 {

namespace {

// K4_SHAPE=4:3 starts with the shape of a monitor of the time; anything
// else, or nothing, with square pixels.
WindowSettings settings_from_environment() {
  WindowSettings settings;
  const char* shape = std::getenv("K4_SHAPE");
  if (shape && std::strcmp(shape, "4:3") == 0) settings.shape = Shape::Monitor;
  // Keys come from standard input when it is a pipe or a file; a window
  // started from a desktop has /dev/null there and takes its keys itself.
  struct stat st {};
  settings.keys_from_stdin =
      ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
  return settings;
}

// The display is gone: the store goes to --save as on the way out, but
// only from a machine at rest at its prompt when FILE was typed in (until
// then FILE might not be wholly in the store, and writing it would lose
// the rest).
void keep_store(const Machine& machine, const Options& options) {
  if (options.save.empty()) return;
  const ProgramStore& store = machine.store();
  if (store.line_count() == 0 && !store.ever_held_lines()) return;
  const bool at_rest = machine.status() == MachineStatus::WaitingForKey && machine.keys_waiting() == 0;
  if (!options.script.empty() && !at_rest) {
    std::fprintf(stderr, "k4: %s not saved: the program may still have been loading\n",
                 options.save.c_str());
    return;
  }
  std::string error;
  if (!save_program(store, options.save, error))
    std::fprintf(stderr, "k4: cannot save: %s\n", error.c_str());
}

}  // namespace

int run_window(const Options& options) {
  std::string error;
  auto platform = WindowPlatform::open(settings_from_environment(), error);
  if (!platform) {
    std::fprintf(stderr, "k4: no display to open a window on (%s); try: k4 --headless\n",
                 error.c_str());
    return 0;
  }
  Machine machine;
  platform->on_lost_display([&machine, &options] { keep_store(machine, options); });
  return drive(machine, *platform, options);
}

}  // namespace k4
