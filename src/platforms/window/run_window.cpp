#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platforms/host/entry.h"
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

}  // namespace

int run_window(const Options& options) {
  std::string error;
  auto platform = WindowPlatform::open(settings_from_environment(), error);
  if (!platform) {
    std::fprintf(stderr, "k4: no display to open a window on (%s); try: k4 --headless\n",
                 error.c_str());
    return 1;
  }
  return run_on(*platform, options, [&platform, &options](Driver&, const std::function<void()>& keep) {
    // The display gone: the program and the recording are kept as on every
    // way out, and where the program went is said.
    platform->on_lost_display([keep, &options] {
      keep();
      if (options.say_at_exit) options.say_at_exit();
    });
  });
}

}  // namespace k4
