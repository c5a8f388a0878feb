#include "platforms/common/platform.h"

namespace k4 {

namespace {

// Presents the screen and finishes on every way out, also when a platform
// call throws.
struct Restorer {
  Platform& platform;
  ~Restorer() { platform.restore(); }
};

}  // namespace

int drive(Machine& machine, Platform& platform) {
  Restorer restorer{platform};
  machine.start();
  platform.present(machine.screen());
  auto next_tick = platform.now() + kTickPeriod;
  auto last_frame = platform.now();
  for (;;) {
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
    platform.present(machine.screen());
    last_frame = t;
    platform.wait(status == MachineStatus::Pausing ? next_tick : Platform::Clock::time_point::max());
  }
  platform.present(machine.screen());
  platform.finish(machine);
  return 0;
}

}  // namespace k4
