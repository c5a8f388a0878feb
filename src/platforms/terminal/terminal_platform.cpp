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
// How long answers of a slow terminal are looked for among the keys.
constexpr auto kLateAnswers = std::chrono::seconds(3);

}  // namespace

TerminalPlatform::TerminalPlatform(TerminalConsole& console, TerminalGraphics graphics)
    : console_(console),
      renderer_(std::move(graphics.renderer)),
      probe_typed_(std::move(graphics.typed)),
      late_answers_(std::move(graphics.late_answers)),
      late_until_(Clock::now() + kLateAnswers),
      size_(console.size()),
      piped_(console.in_fd()) {}

void TerminalPlatform::take_typed_ahead() {
  if (!console_.keys_from_terminal()) return;
  std::string typed = std::move(probe_typed_);
  char bytes[kReadSize];
  const ssize_t n = ::read(console_.in_fd(), bytes, sizeof bytes);
  if (n > 0) typed.append(bytes, static_cast<std::size_t>(n));
  if (!typed.empty()) typed_ahead_ = input_.feed(typed, now());
}

// What the renderer leaves that leaving the alternate screen would not
// take away (kitty images) goes first.
void TerminalPlatform::restore() {
  const std::string leave = renderer_->leave();
  if (!leave.empty() && !terminal_gone_) console_.write_all(leave);
  console_.restore();
}

void TerminalPlatform::collect(InputSink& sink) {
  if (!typed_ahead_.empty()) deliver(sink, std::move(typed_ahead_), false);
  typed_ahead_.clear();
  if (take_interrupt()) sink.interrupt();
  const bool resized = take_resize();
  if (take_continued() || resized) {  // after a stop the picture is unknown
    size_ = console_.size();
    renderer_->invalidate();
    if (out_.empty()) render();
    else stale_ = true;
  }
  if (console_.keys_from_terminal())
    read_terminal(sink);
  else
    piped_.collect(sink);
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
    std::string_view got(bytes, static_cast<std::size_t>(n));
    std::string keys;
    if (late_answers_ && now() > late_until_) {
      late_answers_->finish();  // what waited for the rest of an answer: keys after all
      keys = late_answers_->take_keys();
      late_answers_.reset();
      keys.append(got);
      got = keys;
    } else if (late_answers_) {
      keys = late_answers_->filter(got);
      got = keys;
      if (late_answers_->done()) late_answers_.reset();
    }
    deliver(sink, input_.feed(got, now()), true);
    if (static_cast<std::size_t>(n) < sizeof bytes) return;
  }
}

void TerminalPlatform::deliver(InputSink& sink, std::vector<TerminalEvent> events, bool pressed_now) {
  for (const TerminalEvent& e : events)
    if (e.kind == TerminalEvent::Kind::ModeReport || e.kind == TerminalEvent::Kind::KeyboardFlags) answered(e);
  keys_.deliver(events, sink, pressed_now);
}

// Alternate scroll (mode 1007) was on: it goes back on at the end. A
// terminal that knows the keyboard protocol but not the mode (kitty 0.26)
// turns the wheel into arrow keys on the alternate screen whatever
// it is told: there the wheel is read, and ignored. Elsewhere an unknown
// mode means a wheel that types nothing (mlterm), and the mouse is left
// alone.
void TerminalPlatform::answered(const TerminalEvent& e) {
  if (e.kind == TerminalEvent::Kind::ModeReport && e.number == 1007) {
    alternate_scroll_ = e.value;
    if (e.value == 1) console_.alternate_scroll_found();
  }
  if (e.kind != TerminalEvent::Kind::KeyboardFlags) return;
  if (alternate_scroll_ == 0) send(console_.read_wheel());
  // The first answer says the protocol is known: k4 asks for every key,
  // with its releases and its text, and asks again what it got. The
  // answers after that are the flags in force.
  if (!keyboard_protocol_) {
    keyboard_protocol_ = true;
    send(console_.use_keyboard_protocol());
  } else {
    keys_.set_releases_reported((e.value & kReportEventTypes) != 0);
  }
}

// After the frame being written, if any: bytes inside one would break
// its sequences (an image's payload).
void TerminalPlatform::send(const std::string& bytes) {
  out_ += bytes;
  flush();
}

void TerminalPlatform::wait(Clock::time_point deadline, int fd) {
  if (const auto sequence_end = input_.deadline()) deadline = std::min(deadline, *sequence_end);
  int timeout_ms = -1;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }
  struct pollfd fds[4] = {{signal_wake_fd(), POLLIN, 0},
                          {console_.keys_from_terminal() ? console_.in_fd() : piped_.wait_fd(), POLLIN, 0},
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
  out_ = renderer_->frame(*screen_, focus_row_, size_);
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
  const Options::Graphics graphics = wanted_graphics(options);
  install_signal_handlers();
  watch_resize();
  TerminalConsole console(STDIN_FILENO, STDOUT_FILENO, *caps);
  try {
    if (!console.open()) {
      std::fputs(kNotForeground, stderr);
      return 1;
    }
    TerminalPlatform platform(console, setup_graphics(graphics, console.in_fd(), console.out_fd(),
                                                      console.keys_from_terminal(), console.size(),
                                                      TerminalRenderer(*caps)));
    platform.take_typed_ahead();
    return run_on(platform, options);
  } catch (const std::exception& e) {
    console.restore();
    std::fprintf(stderr, "k4: %s\n", e.what());
    return 1;
  }
}

}  // namespace k4
