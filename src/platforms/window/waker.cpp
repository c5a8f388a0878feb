/*
 * A thread sleeps in poll and pushes an SDL_USEREVENT when a signal or a watched descriptor ends
 * the sleep. watch() and the destructor change the shared state under the mutex, then write to the
 * control pipe. That byte ends the poll, so run() reads the state afresh.
 */
#include "platforms/window/waker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>

#include "platforms/host/signals.h"

namespace k4 {

namespace {

void wake_window() {
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

}  // namespace

Waker::Waker() {
  install_signal_handlers();
  if (::pipe(control_) != 0) {
    control_[0] = control_[1] = -1;
    return;
  }
  // Non-blocking, so that run() can read until the pipe is empty without hanging there, and a full
  // pipe never holds up a writer.
  for (int fd : control_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

Waker::~Waker() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(control_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : control_)
    if (fd >= 0) ::close(fd);
}

void Waker::watch(int a, int b) {
  {
    std::lock_guard lock(mutex_);
    // After a wake-up the stored pair is -1, -1, so passing the same descriptors again arms them
    // anew.
    if (watched_[0] == a && watched_[1] == b) return;
    watched_[0] = a;
    watched_[1] = b;
  }
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(control_[1], &byte, 1);
}

void Waker::run() {
  for (;;) {
    pollfd fds[4] = {{control_[0], POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // poll skips an entry whose descriptor is -1.
      fds[2].fd = watched_[0];
      fds[3].fd = watched_[1];
    }
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char bytes[64];
      while (::read(control_[0], bytes, sizeof bytes) > 0) {
      }
      continue;  // what is watched is read afresh
    }
    bool wake = false;
    if (fds[1].revents) {
      drain_signal_wake_fd();
      wake = true;
    }
    if (fds[2].revents || fds[3].revents) {
      std::lock_guard lock(mutex_);
      // Disarmed only while the pair is still the one polled: a watch() call made meanwhile keeps
      // its new descriptors.
      if (watched_[0] == fds[2].fd && watched_[1] == fds[3].fd) watched_[0] = watched_[1] = -1;
      wake = true;
    }
    if (wake) wake_window();
  }
}

}  // namespace k4
