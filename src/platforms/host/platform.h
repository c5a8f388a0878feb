// The seam between the driver and whatever realises the machine's console:
// a terminal, a window, or nothing at all (headless). The browser, which
// cannot block, calls Driver::step() from its animation frames instead.
#pragma once

#include <functional>
#include <string>

#include "platforms/driver/driver.h"
#include "platforms/host/options.h"

namespace k4 {

// What a platform shows: the screen, and the row a view that cannot show
// all 25 keeps in sight.
struct View {
  const Screen& screen;
  int focus_row;
  // Said where the platform says how to leave (the hint, the title, the
  // status line) instead of that, when not empty: Driver::notice().
  std::string notice = {};
  // The bell rang since the last view shown (Step::bell): ring it now.
  bool bell = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The platform's clock; a virtual one in headless runs.
  virtual Clock::time_point now() = 0;
  // Pushes whatever input has arrived into the sink. Never blocks.
  virtual void collect(InputSink& sink) = 0;
  // Sleeps until input may have arrived, the step's deadline has passed or
  // its wait_fd (when not -1) is readable; a deadline of
  // Clock::time_point::max() waits for input alone. Piped input counts only
  // while the step wants bytes, and the next collect() reads no more of it
  // than the step's bytes_wanted. Never spins.
  virtual void wait(const Step& step) = 0;
  // Shows the view. Never blocks for long: output that cannot be written
  // now waits, and a newer view replaces an older one not yet shown.
  virtual void present(const View& view) = 0;
  // Puts the console back as it was found. Called once on every way out.
  virtual void restore() = 0;
  // How the console was taken from under k4 (the terminal closed), once
  // that has happened; else empty.
  virtual std::string gone() const { return {}; }
};

// Told of each frame presented: the screen shown, and the time of the step
// that presented it (the platform's clock).
using FrameWatcher = std::function<void(const Screen& screen, Clock::time_point at)>;

// Collect, step, present, wait, until the machine is done or the platform
// asks to leave; then restores the platform, also when a call throws.
void drive(Driver& driver, Platform& platform, const FrameWatcher& watch = {});

// Handed the driver before the run begins, and the run's way out (the last
// save, the recording written; only its first call does anything) for a
// way out that skips the end of the run: the window takes it when its
// display is lost.
using ReadyHook = std::function<void(Driver& driver, const std::function<void()>& way_out)>;

// A whole run on a platform: FILE typed in first, --save kept, --speed,
// --record, and the screen dumps written after the platform is restored.
// Returns the exit status: 0, or 1 when the program, the recording or a
// dump could not be written.
int run_on(Platform& platform, const Options& options, const ReadyHook& ready = {});

}  // namespace k4
