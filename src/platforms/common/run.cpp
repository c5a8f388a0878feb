/*
 * Runs the machine on a platform until the driver reports an exit, then saves the store and writes
 * the screen dumps. Each round collects input, steps the driver, shows the screen if asked to, and
 * waits.
 */
#include <cstdio>

#include "platforms/common/entry.h"
#include "platforms/common/platform.h"

namespace k4 {

namespace {

// Restores the platform on every way out, also when a platform call throws.
struct Restorer {
  Platform& platform;
  ~Restorer() { platform.restore(); }
};

}  // namespace

void drive(Driver& driver, Platform& platform) {
  Restorer restorer{platform};
  for (;;) {
    platform.collect(driver);
    const Step step = driver.step(platform.now());
    // Done before the exit test, so the last screen is still shown.
    if (step.present) platform.present(View{driver.screen(), driver.focus_row()});
    if (step.exited) break;
    platform.wait(step.deadline, step.wait_fd);
  }
}

int run_on(Platform& platform, const Options& options,
           const std::function<void(Driver&)>& ready) {
  Machine machine;
  DriverSettings settings;
  settings.speed = options.speed;
  Driver driver(machine, settings);
  if (options.program) driver.type_first(options.program());
  if (options.keeper) driver.keep_with(options.keeper);
  if (ready) ready(driver);
  drive(driver, platform);
  // drive() has restored the platform by now. Both results are taken before they are combined, so
  // a failed save does not skip the dumps.
  const bool saved = driver.finish();
  const bool dumped = write_screen_dumps(options, machine);
  return saved && dumped ? 0 : 1;
}

}  // namespace k4
