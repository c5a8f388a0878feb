#include "platforms/terminal/terminal_platform.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platforms/common/entry.h"
#include "platforms/common/signals.h"

namespace k4 {

namespace {

constexpr std::size_t kReadSize = 4096;

bool is_ctrl_c(const TerminalEvent& e) {
  return e.kind == TerminalEvent::Kind::Press && e.key == PhysicalKey::C && (e.mods & kCtrl) &&
         !(e.mods & kAlt);
}

}  // namespace

TerminalPlatform::TerminalPlatform(TerminalConsole& console, const TerminalCaps& caps)
    : console_(console), renderer_(caps), size_(console.size()) {}

void TerminalPlatform::take_typed_ahead() {
  if (!console_.keys_from_terminal()) return;
  char bytes[kReadSize];
  const ssize_t n = ::read(console_.in_fd(), bytes, sizeof bytes);
  if (n > 0) typed_ahead_ = input_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now());
}

void TerminalPlatform::collect(InputSink& sink) {
  if (!typed_ahead_.empty()) deliver(sink, std::move(typed_ahead_), false);
  typed_ahead_.clear();
  if (take_interrupt()) sink.interrupt();
  const bool resized = take_resize();
  if (take_continued() || resized) {  // after a stop the picture is unknown
    size_ = console_.size();
    renderer_.invalidate();
    if (out_.empty()) render();
    else stale_ = true;
  }
  if (console_.keys_from_terminal())
    read_terminal(sink);
  else
    read_redirected(sink);
  flush();
  if (termination_requested() || terminal_gone_) sink.leave();
}

// The terminal is read whenever anything has arrived, also while a program
// runs and however much waits to be typed in, so that Ctrl+C is seen at once.
void TerminalPlatform::read_terminal(InputSink& sink) {
  deliver(sink, input_.timeout(now()), true);
  char bytes[kReadSize];
  for (;;) {
    const ssize_t n = ::read(console_.in_fd(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) terminal_gone_ = true;
    if (n <= 0) return;
    deliver(sink, input_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now()), true);
    if (static_cast<std::size_t>(n) < sizeof bytes) return;
  }
}

void TerminalPlatform::deliver(InputSink& sink, std::vector<TerminalEvent> events, bool pressed_now) {
  for (TerminalEvent& e : events) {
    if (pressed_now) sink.key_down();
    if (e.kind == TerminalEvent::Kind::Paste) {
      sink.typed(e.paste);
      continue;
    }
    if (e.kind == TerminalEvent::Kind::Press && translate_key(e.key, e.mods).action == KeyAction::Break) {
      sink.break_key();
      continue;
    }
    sink.key(key_of(e), is_ctrl_c(e));
  }
}

// Redirected bytes are read while the driver has room for them.
void TerminalPlatform::read_redirected(InputSink& sink) {
  sink_ = &sink;
  while (!input_ended_ && sink.wants_bytes()) {
    struct pollfd p {console_.in_fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char bytes[65536];
    const ssize_t n = ::read(console_.in_fd(), bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      input_ended_ = true;
      sink.end_of_input();
      return;
    }
    sink.typed(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
}

void TerminalPlatform::wait(Clock::time_point deadline, int fd) {
  if (const auto sequence_end = input_.deadline()) deadline = std::min(deadline, *sequence_end);
  int timeout_ms = -1;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }
  const bool watch_input =
      console_.keys_from_terminal() || (!input_ended_ && (!sink_ || sink_->wants_bytes()));
  struct pollfd fds[4] = {{signal_wake_fd(), POLLIN, 0},
                          {watch_input ? console_.in_fd() : -1, POLLIN, 0},
                          {out_.empty() ? -1 : console_.out_fd(), POLLOUT, 0},
                          {fd, POLLIN, 0}};
  const int n = ::poll(fds, 4, timeout_ms);
  if (n <= 0) return;
  if (fds[0].revents & POLLIN) drain_signal_wake_fd();
  if (console_.keys_from_terminal() && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
    terminal_gone_ = true;
  if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) terminal_gone_ = true;
}

void TerminalPlatform::present(const View& view) {
  screen_ = &view.screen;
  focus_row_ = view.focus_row;
  stale_ = true;
  if (out_.empty()) render();
  flush();
}

// The newest view, drawn into the output once what went before is out.
void TerminalPlatform::render() {
  if (!screen_) return;
  stale_ = false;
  out_ = renderer_.frame(*screen_, focus_row_, size_);
  out_sent_ = 0;
}

void TerminalPlatform::flush() {
  while (!out_.empty() && !terminal_gone_) {
    const auto n = console_.write_some(std::string_view(out_).substr(out_sent_));
    if (n < 0) {
      terminal_gone_ = true;
      break;
    }
    out_sent_ += static_cast<std::size_t>(n);
    if (out_sent_ < out_.size()) return;  // the terminal reads no more now
    out_.clear();
    out_sent_ = 0;
    if (stale_) render();
  }
}

int run_terminal(const Options& options) {
  if (::isatty(STDOUT_FILENO) != 1) {
    std::fputs(kNotATerminal, stderr);
    return 1;
  }
  std::string refusal;
  const auto caps = read_terminal_caps(current_terminal_environment(), refusal);
  if (!caps) {
    std::fputs(refusal.c_str(), stderr);
    return 1;
  }
  install_signal_handlers();
  watch_resize();
  TerminalConsole console(STDIN_FILENO, STDOUT_FILENO, *caps);
  try {
    if (!console.open()) {
      std::fputs(kNotForeground, stderr);
      return 1;
    }
    TerminalPlatform platform(console, *caps);
    platform.take_typed_ahead();
    return run_on(platform, options);
  } catch (const std::exception& e) {
    console.restore();
    std::fprintf(stderr, "k4: %s\n", e.what());
    return 1;
  }
}

}  // namespace k4
