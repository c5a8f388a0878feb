#include "platforms/headless/headless.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platforms/host/entry.h"
#include "platforms/host/signals.h"

namespace k4 {

// SIGINT stops a running program; anywhere else it ends k4, as a script
// run from a shell is expected to end.
void HeadlessPlatform::collect(InputSink& sink) {
  hand_signals_to(sink);
  input_.collect(sink);
}

// Virtual time: a wait for a deadline takes none. A wait for input alone
// sleeps until standard input (while bytes are wanted) or a signal wakes it.
void HeadlessPlatform::wait(const Step& step) {
  input_.want(step.bytes_wanted);
  if (step.deadline != Clock::time_point::max()) {
    now_ = std::max(now_, step.deadline);
    return;
  }
  struct pollfd fds[3] = {{signal_wake_fd(), POLLIN, 0}, {input_.wait_fd(), POLLIN, 0}, {step.wait_fd, POLLIN, 0}};
  if (::poll(fds, 3, -1) > 0 && (fds[0].revents & POLLIN)) drain_signal_wake_fd();
}

int run_headless(const Options& options) {
  install_signal_handlers();
  HeadlessPlatform platform(STDIN_FILENO);
  return run_on(platform, options);
}

}  // namespace k4
