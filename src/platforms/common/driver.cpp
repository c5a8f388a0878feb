#include <cstdio>

#include "platforms/common/entry.h"
#include "platforms/common/key_script.h"
#include "platforms/common/platform.h"
#include "platforms/common/program_file.h"

namespace k4 {

namespace {

// Restores the platform on every way out, also when a platform call throws.
struct Restorer {
  Platform& platform;
  ~Restorer() { platform.restore(); }
};

void run_loop(Machine& machine, Platform& platform, KeyScript& script) {
  machine.start();
  platform.present(machine.screen());
  auto next_tick = platform.now() + kTickPeriod;
  auto last_frame = platform.now();
  for (;;) {
    script.feed(machine);
    if (!platform.collect(machine)) break;
    for (auto t = platform.now(); t >= next_tick; next_tick += kTickPeriod) machine.tick();
    const MachineStatus status = machine.run();
    if (status == MachineStatus::Exited) break;
    const auto t = platform.now();
    if (status == MachineStatus::Busy) {
      // A long run: frames at a steady rate, never a wait.
      if (t - last_frame >= kFramePeriod) {
        platform.present(machine.screen());
        last_frame = t;
      }
      continue;
    }
    if (!script.done() && status == MachineStatus::WaitingForKey) continue;
    platform.present(machine.screen());
    last_frame = t;
    platform.wait(status == MachineStatus::Pausing ? next_tick : Platform::Clock::time_point::max());
  }
  platform.present(machine.screen());
}

// The store goes to the file unless that would lose a program: nothing is
// written while FILE is still being typed in, nor for a store that never
// held a line.
bool save_at_exit(const Machine& machine, const KeyScript& script, const std::string& path) {
  if (!script.done()) {
    std::fprintf(stderr, "k4: %s not saved: the program was still being loaded\n", path.c_str());
    return true;
  }
  if (machine.store().line_count() == 0 && !machine.store().ever_held_lines()) return true;
  std::string error;
  if (save_program(machine.store(), path, error)) return true;
  std::fprintf(stderr, "k4: cannot save: %s\n", error.c_str());
  return false;
}

}  // namespace

int drive(Machine& machine, Platform& platform, const Options& options) {
  KeyScript script(options.script);
  {
    Restorer restorer{platform};
    run_loop(machine, platform, script);
  }
  const bool saved = options.save.empty() || save_at_exit(machine, script, options.save);
  const bool dumped = write_screen_dumps(options, machine);
  return saved && dumped ? 0 : 1;
}

}  // namespace k4
