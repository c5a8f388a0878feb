#include "platforms/terminal/terminal_platform.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platforms/host/entry.h"
#include "platforms/host/signals.h"

namespace k4 {

namespace {

constexpr std::size_t kReadSize = 4096;
// The device attributes: every terminal answers them, in order.
constexpr std::string_view kAttributes = "\x1b[c";

// Reads what has arrived on `fd` without waiting: the bytes (empty when
// nothing), and `gone` when the descriptor has ended or failed.
std::string read_now(int fd, bool& gone) {
  char bytes[kReadSize];
  for (;;) {
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone = true;
    if (n <= 0) return {};
    return std::string(bytes, static_cast<std::size_t>(n));
  }
}

}  // namespace

TerminalPlatform::TerminalPlatform(TerminalDevice& device, TerminalGraphics graphics)
    : device_(device),
      graphics_(std::move(graphics)),
      size_(device.size()),
      input_(terminfo_keys(device.caps().key_strings)),
      answers_fd_(device.keys_from_terminal() ? -1 : answers_fd(device.out_fd())),
      piped_(device.in_fd()) {}

void TerminalPlatform::ask_utf8(TerminalCaps unicode) {
  if (!device_.keys_from_terminal()) return;
  unicode_caps_ = std::move(unicode);
  utf8_awaited_ = true;
  input_.set_cursor_report_awaited(true);
  // At the top left of the cleared screen, which the first frame draws over.
  send("\x1b[H\xc3\xa9\x1b[6n");
}

void TerminalPlatform::start() {
  ask_graphics();
  // Where the graphics ask nothing, the device attributes alone tell
  // whether the terminal answers.
  if (questions_.empty() && (device_.keys_from_terminal() || answers_fd_ >= 0)) ask(kAttributes, Asker::Start);
  if (device_.keys_from_terminal()) deliver(nullptr, input_.feed(device_.take_typed_ahead(), now()), false);
  // The first frame waits briefly for the answers, so that a terminal that
  // answers at once shows the picture from the start.
  const auto until = now() + kFirstFrameWait;
  while ((!graphics_.answered() || utf8_awaited_) && !terminal_gone_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now()).count();
    if (left <= 0) break;
    const int fd = device_.keys_from_terminal() ? device_.in_fd() : answers_fd_;
    if (fd < 0) break;
    struct pollfd p {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (device_.keys_from_terminal()) {
      const std::string got = read_now(fd, terminal_gone_);
      if (!got.empty()) last_heard_ = now();
      deliver(nullptr, input_.feed(got, now()), false);
    } else {
      read_answers();
    }
  }
}

// The frame being written is finished first: the terminal would take
// what follows as part of its image; then what the renderer leaves that
// leaving the alternate screen would not take away (kitty images). Then
// the last question, where the terminal answers or its first answers may
// still come, unless the terminal is behind (it has not read the last
// frame: a terminal that stopped reading is not waited for).
void TerminalPlatform::restore() {
  const bool behind = !out_.empty();
  const std::string leave =
      out_.substr(std::min(out_sent_, out_.size())) + graphics_.take_old_leave() + graphics_.renderer().leave();
  const bool reading = !terminal_gone_ && (leave.empty() || device_.write_all(leave)) && !behind;
  expire();
  const int fd = device_.keys_from_terminal() ? device_.in_fd() : answers_fd_;
  std::chrono::milliseconds wait{0};
  if (reading && fd >= 0) {
    if (answering_) {
      wait = kExitWait;
    } else if (!questions_.empty()) {
      const auto left = questions_.front().asked + kFirstAnswerWait - now();
      wait = std::min<std::chrono::milliseconds>(kExitWait, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
  }
  // Every question out is answered before the last one.
  device_.restore(fd, wait, kExitWait, questions_.size() + 1);
}

void TerminalPlatform::collect(InputSink& sink) {
  if (!typed_ahead_.empty()) deliver(&sink, std::move(typed_ahead_), false);
  typed_ahead_.clear();
  hand_signals_to(sink);
  expire();
  const bool resized = take_resize();
  const bool continued = take_continued();
  if (continued) {
    // What was asked before the stop may have been answered to the shell:
    // nothing waits for it (a late answer is taken as to nothing).
    questions_.clear();
    tell_awaiting();
  }
  if (continued || resized) {  // after a stop the picture is unknown
    size_ = device_.size();
    graphics_.resized(size_);
    ask_graphics();
    graphics_.renderer().invalidate();
    redraw();
  }
  if (device_.keys_from_terminal()) {
    read_terminal(sink);
  } else {
    piped_.collect(sink);
    if (awaited_answers_fd() >= 0) read_answers();
  }
  flush();
  if (terminal_gone_) sink.leave();
}

// The terminal is read whenever anything has arrived, also while a program
// runs and however much waits to be typed in, so that Ctrl+C is seen at once.
void TerminalPlatform::read_terminal(InputSink& sink) {
  deliver(&sink, input_.timeout(now()), true);
  for (;;) {
    const std::string got = read_now(device_.in_fd(), terminal_gone_);
    if (got.empty()) return;
    last_heard_ = now();
    deliver(&sink, input_.feed(got, now()), true);
    if (got.size() < kReadSize) return;
  }
}

// Keys come from elsewhere: only the answers are wanted here.
void TerminalPlatform::read_answers() {
  bool gone = false;
  for (;;) {
    const std::string got = read_now(answers_fd_, gone);
    if (gone) answers_fd_ = -1;
    if (got.empty()) break;
    last_heard_ = now();
    for (const TerminalEvent& e : answers_.feed(got, now()))
      if (e.kind == TerminalEvent::Kind::Reply) take_reply(e);
  }
}

// The device attributes answer the oldest question out: a fence lets the
// next frame go. Answers to the graphics questions may bring a new
// renderer, which redraws, and what the answer makes k4 ask next is
// asked.
void TerminalPlatform::take_reply(const TerminalEvent& reply) {
  if (utf8_awaited_ && reply.paste.ends_with('R')) {
    // The two bytes moved the cursor by one column: one character.
    utf8_awaited_ = false;
    input_.set_cursor_report_awaited(false);
    if (reply.paste.ends_with(";2R")) {
      graphics_.use_cells(TerminalRenderer(unicode_caps_));
      redraw();
    }
    return;
  }
  if (device_attributes_end(reply.paste) != std::string::npos) {
    answering_ = true;
    utf8_awaited_ = false;  // the terminal answers in order: no answer came to it
    input_.set_cursor_report_awaited(false);
    Asker asker = graphics_.answered() ? Asker::Fence : Asker::Graphics;
    if (!questions_.empty()) {
      asker = questions_.front().asker;
      questions_.pop_front();
    }
    tell_awaiting();
    if (asker != Asker::Graphics) {
      flush();
      return;
    }
  }
  if (graphics_.reply(reply.paste)) redraw();
  ask_graphics();
  tell_awaiting();
}

int TerminalPlatform::awaited_answers_fd() const { return questions_.empty() ? -1 : answers_fd_; }

void TerminalPlatform::ask(std::string_view bytes, Asker asker) {
  if (bytes.empty()) return;
  for (std::size_t at = bytes.find(kAttributes); at != std::string_view::npos; at = bytes.find(kAttributes, at + 1))
    questions_.push_back(Question{asker, now()});
  tell_awaiting();
  send(bytes);
}

void TerminalPlatform::expire() {
  const auto t = now();
  bool fence_lost = false;
  const std::size_t before = questions_.size();
  while (!questions_.empty() && t - std::max(questions_.front().asked, last_heard_) >= kAnswerWait) {
    fence_lost = fence_lost || questions_.front().asker == Asker::Fence;
    questions_.pop_front();
  }
  if (fence_lost) answering_ = false;
  if (questions_.empty() && utf8_awaited_) {  // asked before them: no answer will come
    utf8_awaited_ = false;
    input_.set_cursor_report_awaited(false);
  }
  if (questions_.size() != before) tell_awaiting();
}

bool TerminalPlatform::frame_in_flight() const {
  return std::any_of(questions_.begin(), questions_.end(), [](const Question& q) { return q.asker == Asker::Fence; });
}

void TerminalPlatform::tell_awaiting() {
  const bool awaiting = !questions_.empty();
  input_.set_awaiting(awaiting, graphics_.kitty_awaited(), now());
  answers_.set_awaiting(awaiting, graphics_.kitty_awaited(), now());
}

void TerminalPlatform::deliver(InputSink* sink, std::vector<TerminalEvent> events, bool pressed_now) {
  std::vector<TerminalEvent> keys;
  for (TerminalEvent& e : events) {
    if (e.kind == TerminalEvent::Kind::Reply) {
      take_reply(e);
    } else if (e.kind == TerminalEvent::Kind::ModeReport || e.kind == TerminalEvent::Kind::KeyboardFlags) {
      answered(e);
    } else if (!sink) {
      typed_ahead_.push_back(std::move(e));
    } else {
      keys.push_back(std::move(e));
    }
  }
  if (sink) keys_.deliver(keys, *sink, pressed_now);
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
    if (e.value == 1) device_.alternate_scroll_found();
  }
  if (e.kind != TerminalEvent::Kind::KeyboardFlags) return;
  if (alternate_scroll_ == 0) send(device_.read_wheel());
  // The first answer says the protocol is known: k4 asks for every key,
  // with its releases and its text, and asks again what it got. The
  // answers after that are the flags in force.
  if (!keyboard_protocol_) {
    keyboard_protocol_ = true;
    send(device_.use_keyboard_protocol());
  } else {
    keys_.set_releases_reported((e.value & kReportEventTypes) != 0);
  }
}

// Bytes of our own (questions, taking images away) join the output after
// what is being written.
void TerminalPlatform::send(std::string_view bytes) {
  if (bytes.empty()) return;
  out_.append(bytes);
  flush();
}

// The whole view again, with whatever renderer draws now; what the old
// renderer left behind goes first.
void TerminalPlatform::redraw() {
  out_.append(graphics_.take_old_leave());
  stale_ = true;
  flush();
}

void TerminalPlatform::wait(const Step& step) {
  piped_.want(step.bytes_wanted);
  Clock::time_point deadline = step.deadline;
  const int fd = step.wait_fd;
  if (const auto sequence_end = input_.deadline()) deadline = std::min(deadline, *sequence_end);
  if (!questions_.empty())
    deadline = std::min(deadline, std::max(questions_.front().asked, last_heard_) + kAnswerWait);
  int timeout_ms = -1;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }
  struct pollfd fds[5] = {{signal_wake_fd(), POLLIN, 0},
                          {device_.keys_from_terminal() ? device_.in_fd() : piped_.wait_fd(), POLLIN, 0},
                          {out_.empty() ? -1 : device_.out_fd(), POLLOUT, 0},
                          {fd, POLLIN, 0},
                          {awaited_answers_fd(), POLLIN, 0}};
  const int n = ::poll(fds, 5, timeout_ms);
  if (n <= 0) return;
  if (fds[0].revents & POLLIN) drain_signal_wake_fd();
  if (device_.keys_from_terminal() && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
    terminal_gone_ = true;
  if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) terminal_gone_ = true;
  if (fds[4].revents & (POLLHUP | POLLERR | POLLNVAL)) answers_fd_ = -1;  // no answers will come
}

void TerminalPlatform::present(const View& view) {
  screen_ = &view.screen;
  focus_row_ = view.focus_row;
  notice_ = view.notice;
  bell_ = bell_ || view.bell;
  stale_ = true;
  flush();
}

// The newest view, drawn into the output once what went before is out.
void TerminalPlatform::render() {
  if (!screen_) return;
  stale_ = false;
  graphics_.renderer().set_notice(notice_);  // also a renderer chosen since
  if (bell_) graphics_.renderer().ring();
  bell_ = false;
  const std::string frame = graphics_.renderer().frame(*screen_, focus_row_, size_);
  if (frame.empty()) return;
  out_ += frame;
  if (answering_) {
    out_ += kAttributes;
    questions_.push_back(Question{Asker::Fence, now()});
    tell_awaiting();
  }
}

// Writes what the terminal takes now; once all is out, the newest view,
// unless a frame is still in flight.
void TerminalPlatform::flush() {
  while (!terminal_gone_) {
    if (out_.empty()) {
      if (stale_ && !frame_in_flight()) render();
      if (out_.empty()) return;
    }
    const auto n = device_.write_some(std::string_view(out_).substr(out_sent_));
    if (n < 0) {
      terminal_gone_ = true;
      break;
    }
    out_sent_ += static_cast<std::size_t>(n);
    if (out_sent_ < out_.size()) return;  // the terminal reads no more now
    out_.clear();
    out_sent_ = 0;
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
  TerminalDevice device(STDIN_FILENO, STDOUT_FILENO, *caps);
  try {
    if (!device.open()) {
      std::fputs(kNotForeground, stderr);
      return 1;
    }
    const int out_fd = device.out_fd();
    const bool can_ask = device.keys_from_terminal() || answers_fd(out_fd) >= 0;
    TerminalPlatform platform(device, TerminalGraphics(graphics, can_ask, device.size(),
                                                        [out_fd] { return window_pixels(out_fd); },
                                                        TerminalRenderer(*caps)));
    if (!caps->unicode && device.keys_from_terminal()) {
      TerminalCaps unicode = *caps;
      unicode.unicode = unicode.half_blocks = true;
      unicode.charset = nullptr;
      platform.ask_utf8(std::move(unicode));
    }
    platform.start();
    return run_on(platform, options);
  } catch (const std::exception& e) {
    device.restore();
    std::fprintf(stderr, "k4: %s\n", e.what());
    return 1;
  }
}

}  // namespace k4
