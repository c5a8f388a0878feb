// The seam between the machine and whatever realises its console: a
// terminal, a window, a browser page, or nothing at all (headless).
//
// A platform that can block implements Platform and hands itself to
// drive(), which owns the loop. One that cannot block (the browser) calls
// Machine::run() from its own frame callback instead.
#pragma once

#include <chrono>

#include "platforms/common/options.h"
#include "shell/machine.h"

namespace k4 {

class Platform {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Platform() = default;

  // The platform's clock; a fake one in tests and headless runs.
  virtual Clock::time_point now() = 0;
  // Moves whatever input has arrived into the machine (keys, key-downs, stop
  // requests, end of input). Never blocks. False: the user asked to leave
  // (window closed, a terminating signal).
  virtual bool collect(Machine& machine) = 0;
  // Sleeps until input may have arrived or `deadline` has passed;
  // Clock::time_point::max() waits for input alone. Never spins.
  virtual void wait(Clock::time_point deadline) = 0;
  // Shows the screen. Called when it may have changed; compare version().
  virtual void present(const Screen& screen) = 0;
  // Puts the console back as it was found. Called once on every way out.
  virtual void restore() = 0;
};

// One tick of the machine's 18.2 Hz clock.
inline constexpr auto kTickPeriod = std::chrono::nanoseconds(54945055);
// Shortest time between two frames while a program runs (about 60 a second).
inline constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// Runs the machine on the platform until it exits or the platform asks to
// leave, typing options.script in first; restores the platform, then writes
// the store to options.save and the screen dumps. Returns the exit status:
// 0, or 1 when one of those files cannot be written.
int drive(Machine& machine, Platform& platform, const Options& options);

}  // namespace k4
