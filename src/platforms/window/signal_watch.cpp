/*
 * Turns signals into SDL events: a thread sleeps in poll on the signal descriptor and a stop pipe,
 * pushing an SDL_USEREVENT for the first and ending on the second.
 */
#include "platforms/window/signal_watch.h"

#include <poll.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>

#include "platforms/host/signals.h"

namespace k4 {

SignalWatch::SignalWatch() {
  install_signal_handlers();
  // On failure no thread starts, and the destructor then skips the write and the join.
  if (::pipe(stop_pipe_) != 0 || signal_wake_fd() < 0) return;
  thread_ = std::thread([this] { watch(); });
}

SignalWatch::~SignalWatch() {
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
    thread_.join();
  }
  // Closed after the join, as the thread polls the read end until then.
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

void SignalWatch::watch() {
  for (;;) {
    pollfd fds[2] = {{signal_wake_fd(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents) {
      drain_signal_wake_fd();
      SDL_Event event{};
      event.type = SDL_USEREVENT;
      SDL_PushEvent(&event);
    }
  }
}

}  // namespace k4
