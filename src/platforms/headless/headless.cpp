#include "platforms/headless/headless.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platforms/common/entry.h"
#include "platforms/common/signals.h"

namespace k4 {

// SIGINT stops a running program; anywhere else it ends k4, as a script
// run from a shell is expected to end.
void HeadlessPlatform::collect(InputSink& sink) {
  if (termination_requested()) sink.leave();
  if (take_interrupt()) sink.interrupt();
  read_input(sink);
}

// Input is read while the driver has room for it, so that a long input is
// never held whole.
void HeadlessPlatform::read_input(InputSink& sink) {
  sink_ = &sink;
  while (!ended_ && sink.wants_bytes()) {
    struct pollfd p {fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char bytes[65536];
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      ended_ = true;
      sink.end_of_input();
      return;
    }
    sink.typed(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
}

// Virtual time: a wait for a deadline takes none. A wait for input alone
// sleeps until standard input or a signal wakes it.
void HeadlessPlatform::wait(Clock::time_point deadline, int fd) {
  if (deadline != Clock::time_point::max()) {
    now_ = std::max(now_, deadline);
    return;
  }
  struct pollfd fds[3] = {{signal_wake_fd(), POLLIN, 0}, {fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  if (ended_ || (sink_ && !sink_->wants_bytes())) fds[1].fd = -1;
  if (::poll(fds, 3, -1) > 0 && (fds[0].revents & POLLIN)) drain_signal_wake_fd();
}

int run_headless(const Options& options) {
  install_signal_handlers();
  HeadlessPlatform platform(STDIN_FILENO);
  return run_on(platform, options);
}

}  // namespace k4
