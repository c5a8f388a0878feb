/*
 * Moves bytes from a descriptor to the window's input sink through a buffer shared by two threads.
 * The reader thread appends under mutex_ and pushes an SDL event; collect() empties the buffer and
 * signals room_, so a full buffer holds the reader back.
 */
#include "platforms/window/piped_input.h"

#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>


namespace k4 {

namespace {

void wake_window() {
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

}  // namespace

PipedInput::PipedInput(int fd) : fd_(fd) {
  if (::pipe(stop_pipe_) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  thread_ = std::thread([this] { read_loop(); });
}

PipedInput::~PipedInput() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  // The notification above reaches a reader waiting for room; this byte reaches one blocked in
  // poll().
  if (stop_pipe_[1] >= 0) [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
  thread_.join();
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

void PipedInput::read_loop() {
  char buffer[65536];
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A read starts only below the limit, so the buffer can pass it by up to one chunk.
      room_.wait(lock, [this] { return stopping_ || bytes_.size() < kReadAhead; });
      if (stopping_) return;
    }
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard lock(mutex_);
    // Leaving the loop releases this lock before the one below is taken.
    if (n <= 0) break;
    bytes_.append(buffer, static_cast<std::size_t>(n));
    wake_window();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  wake_window();
}

bool PipedInput::has_news() {
  std::lock_guard lock(mutex_);
  return !bytes_.empty() || (ended_ && !ended_told_);
}

void PipedInput::collect(InputSink& sink) {
  std::string bytes;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    // The end is held back too, so it cannot overtake unread bytes.
    if (!sink.wants_bytes() && !bytes_.empty()) return;
    bytes.swap(bytes_);
    ended = ended_;
  }
  room_.notify_all();
  // Called without the mutex, so the reader can continue meanwhile.
  sink.piped(bytes);
  if (ended && !ended_told_) {
    ended_told_ = true;
    sink.end_of_input();
  }
}

}  // namespace k4
