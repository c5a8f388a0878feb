#include "platforms/terminal/terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "platforms/host/signals.h"

namespace k4 {

namespace {

// Bracketed paste on; Alt sent as an Esc prefix (xterm's metaSendsEscape);
// the wheel no longer turned into arrow keys on the alternate screen
// (alternate scroll), each old setting saved first where the terminal can
// (XTSAVE).
// xterm's modifyOtherKeys (level 1) has keys such as Ctrl+Enter reported
// with their modifiers.
constexpr std::string_view kModesOn =
    "\x1b[?2004h\x1b[?1036s\x1b[?1036h\x1b[?1007s\x1b[?1007l\x1b[>4;1m";
// All off again, and the saved settings restored where they can be: a
// terminal without XTRESTORE is left with Alt as a character and, unless
// it said it had it on (alternate_scroll_found()), alternate scroll off.
// modifyOtherKeys goes back to the terminal's default first, before the
// attributes are reset: a terminal that takes "CSI > 4 m" for underline
// has it undone at once.
constexpr std::string_view kModesOff = "\x1b[>4m\x1b[?2004l\x1b[?1036l\x1b[?1036r\x1b[?1007r";
// Asked where the keys come from the terminal, before anything changes:
// the state of alternate scroll (DECRQM), and whether the progressive
// keyboard protocol is known. The answers come among the keys.
constexpr std::string_view kQuestions = "\x1b[?1007$p\x1b[?u";
// The progressive keyboard protocol's flags pushed for the alternate
// screen (and asked again: the answer is what the terminal took), and
// popped while still on it: each screen has a stack of its own.
const std::string kKeyboardOn = "\x1b[>" + std::to_string(kKeyboardFlags) + "u\x1b[?u";
constexpr std::string_view kKeyboardOff = "\x1b[<u";
// The wheel (and the buttons) reported as SGR mouse events, and off again.
constexpr std::string_view kWheelOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kWheelOff = "\x1b[?1006l\x1b[?1000l";
constexpr std::string_view kPlain = "\x1b[0m";

// Everything that taking the terminal changes and giving it back undoes,
// in static storage for the signal handlers. Written by open() before the
// handlers may use it.
struct Handover {
  int out_fd = -1;
  int tty_fd = -1;  // whose modes change; -1: none
  struct termios found {}, raw {};
  // File status flags (O_NONBLOCK...) of the two descriptors: as found, and
  // as k4 had them when it last gave the terminal back.
  int fds[2] = {-1, -1};
  int flags_found[2] = {-1, -1};
  int flags_k4[2] = {-1, -1};
  char enter[2048];
  volatile std::size_t enter_size = 0;
  char leave[2048];
  volatile std::size_t leave_size = 0;
};
Handover handover;
volatile std::sig_atomic_t taken = 0;

// Async-signal-safe: write() and poll() only. A terminal that reads
// nothing for a tenth of a second is not waited for: these are the few
// bytes of entering and leaving.
void write_out(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(handover.out_fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    struct pollfd p {handover.out_fd, POLLOUT, 0};
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&p, 1, 100) > 0) continue;
    return;
  }
}

// Async-signal-safe: write(), tcflush(), tcsetattr() and fcntl() only.
// The settings change at once: waiting for the output to drain would wait
// for ever on a terminal that has stopped reading. With `drop_keys`, keys
// typed for k4 and not read by it are not handed to the shell.
void modes_back(bool drop_keys) {
  if (handover.tty_fd >= 0) {
    if (drop_keys) ::tcflush(handover.tty_fd, TCIFLUSH);
    ::tcsetattr(handover.tty_fd, TCSANOW, &handover.found);
  }
  for (int i = 0; i < 2; ++i) {
    if (handover.fds[i] < 0) continue;
    handover.flags_k4[i] = ::fcntl(handover.fds[i], F_GETFL);
    if (handover.flags_k4[i] != handover.flags_found[i]) ::fcntl(handover.fds[i], F_SETFL, handover.flags_found[i]);
  }
}

void give_back(bool drop_keys) {
  if (!taken) return;
  taken = 0;
  write_out(handover.leave, handover.leave_size);
  modes_back(drop_keys);
}

// Reads and drops what comes on `fd` until `answers` answers to the
// device attributes have come, or the wait has passed: `wait`, and
// `then_wait` from each answer on.
void drop_until_answered(int fd, std::chrono::milliseconds wait, std::chrono::milliseconds then_wait,
                         std::size_t answers) {
  auto until = std::chrono::steady_clock::now() + wait;
  std::string seen;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    struct pollfd p {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return;
    char bytes[512];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    seen.append(bytes, static_cast<std::size_t>(n));
    for (std::size_t end = device_attributes_end(seen); end != std::string::npos; end = device_attributes_end(seen)) {
      if (--answers == 0) return;
      seen.erase(0, end);
      until = std::max(until, std::chrono::steady_clock::now() + then_wait);
    }
    // Only a tail that may begin an answer is kept.
    if (seen.size() > 256) seen.erase(0, seen.size() - 64);
  }
}

void take() {
  if (taken) return;
  for (int i = 0; i < 2; ++i)
    if (handover.fds[i] >= 0 && handover.flags_k4[i] >= 0 && handover.flags_k4[i] != handover.flags_found[i])
      ::fcntl(handover.fds[i], F_SETFL, handover.flags_k4[i]);
  if (handover.tty_fd >= 0) ::tcsetattr(handover.tty_fd, TCSANOW, &handover.raw);
  write_out(handover.enter, handover.enter_size);
  taken = 1;
}

void give_back_now() { give_back(false); }

// Outside the handlers, the job-control signals wait while the terminal
// changes hands, so that a stop never finds it half taken.
class JobSignalsHeld {
 public:
  JobSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~JobSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Raw keys when they come from the terminal; otherwise the terminal only
// stops echoing, and Ctrl+Z and Ctrl+\ do nothing, so typing cannot
// disturb the picture or suspend k4.
struct termios raw_modes(struct termios modes, bool keys_from_terminal) {
  if (keys_from_terminal) {
    modes.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    modes.c_oflag &= ~tcflag_t(OPOST);
    modes.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    modes.c_cflag |= CS8;
    modes.c_cc[VMIN] = 0;  // read() returns at once with what has arrived
    modes.c_cc[VTIME] = 0;
  } else {
    modes.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  }
  return modes;
}

// What the terminal held when its modes changed: typed in its old modes,
// where an Enter was turned into LF (ICRNL). Read at once, before anything
// typed since can join it.
std::string read_typed_ahead(int fd, const struct termios& found) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return {};
  std::string bytes(static_cast<std::size_t>(waiting), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if ((found.c_iflag & ICRNL) && !(found.c_iflag & INLCR))
    for (char& c : bytes)
      if (c == '\n') c = '\r';
  return bytes;
}

void store(char* buffer, std::size_t capacity, volatile std::size_t& size, const std::string& bytes) {
  const std::size_t n = std::min(bytes.size(), capacity);
  bytes.copy(buffer, n);
  size = n;
}

// Adds `bytes` to the end of a buffer that a signal handler may be
// writing out meanwhile: what it reads is whole before the size grows.
void append(char* buffer, std::size_t capacity, volatile std::size_t& size, std::string_view bytes) {
  const std::size_t at = size;
  if (bytes.size() > capacity - at) return;
  bytes.copy(buffer + at, bytes.size());
  size = at + bytes.size();
}

}  // namespace

TerminalDevice::TerminalDevice(int in_fd, int out_fd, const TerminalCaps& caps)
    : in_fd_(in_fd), out_fd_(out_fd), keys_from_terminal_(::isatty(in_fd) == 1), caps_(caps) {}

bool TerminalDevice::open() {
  if (open_) return true;
  if (!wait_for_foreground(out_fd_)) return false;
  handover.out_fd = out_fd_;
  handover.tty_fd = -1;
  const int fd = keys_from_terminal_ ? in_fd_ : out_fd_;
  if (::tcgetattr(fd, &handover.found) == 0) {
    handover.raw = raw_modes(handover.found, keys_from_terminal_);
    handover.tty_fd = fd;
  }
  const int fds[2] = {out_fd_, keys_from_terminal_ && in_fd_ != out_fd_ ? in_fd_ : -1};
  for (int i = 0; i < 2; ++i) {
    handover.fds[i] = fds[i];
    handover.flags_found[i] = fds[i] >= 0 ? ::fcntl(fds[i], F_GETFL) : -1;
    handover.flags_k4[i] = -1;
  }
  // Output never blocks the loop: a terminal that stops reading (paused, a
  // stalled link) holds the frame, not k4. Taking the terminal sets this
  // first, giving it back puts the flags back as found last of all.
  if (handover.flags_found[0] >= 0) handover.flags_k4[0] = handover.flags_found[0] | O_NONBLOCK;
  // A terminal without an alternate screen is left blank, the cursor at
  // the top left.
  // Keypad transmit mode where the keys come from the terminal: the keys
  // then send the strings terminfo names for them (TerminalCaps::key_strings).
  const std::string keypad_on = keys_from_terminal_ ? caps_.keypad_on : std::string();
  const std::string keypad_off = keys_from_terminal_ ? caps_.keypad_off : std::string();
  const std::string enter = (keys_from_terminal_ ? std::string(kQuestions) : std::string()) + caps_.alternate_on +
                            caps_.cursor_off + std::string(kModesOn) + keypad_on + std::string(kPlain) + caps_.clear;
  const std::string leave = keypad_off + std::string(kModesOff) + std::string(kPlain) + caps_.cursor_on +
                            (caps_.alternate_off.empty() ? caps_.clear : caps_.alternate_off);
  store(handover.enter, sizeof handover.enter, handover.enter_size, enter);
  store(handover.leave, sizeof handover.leave, handover.leave_size, leave);
  lend_terminal(TerminalHooks{out_fd_, give_back_now, take});
  {
    JobSignalsHeld held;
    take();
  }
  if (keys_from_terminal_ && handover.tty_fd >= 0) typed_ahead_ = read_typed_ahead(in_fd_, handover.found);
  open_ = true;
  return true;
}

std::string TerminalDevice::take_typed_ahead() {
  std::string out;
  out.swap(typed_ahead_);
  return out;
}

std::size_t device_attributes_end(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b[?"); at != std::string_view::npos; at = bytes.find("\x1b[?", at + 1)) {
    std::size_t j = at + 3;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
    if (j < bytes.size() && bytes[j] == 'c') return j + 1;
  }
  return std::string_view::npos;
}

void TerminalDevice::restore(int answers_fd, std::chrono::milliseconds wait, std::chrono::milliseconds then_wait,
                             std::size_t answers) {
  if (!open_) return;
  open_ = false;
  unlend_terminal();
  JobSignalsHeld held;
  if (answers_fd < 0 || wait <= std::chrono::milliseconds(0) || !taken) {
    give_back(true);
    return;
  }
  taken = 0;
  const std::string leave = std::string(handover.leave, handover.leave_size) + "\x1b[c";
  if (write_all(leave)) drop_until_answered(answers_fd, wait, then_wait, std::max<std::size_t>(answers, 1));
  modes_back(true);
}

void TerminalDevice::alternate_scroll_found() {
  if (!open_ || scroll_restored_) return;
  scroll_restored_ = true;
  JobSignalsHeld held;
  append(handover.leave, sizeof handover.leave, handover.leave_size, "\x1b[?1007h");
}

std::string TerminalDevice::use_keyboard_protocol() {
  if (!open_ || keyboard_protocol_) return {};
  keyboard_protocol_ = true;
  // The signal handlers may not run while the leaving bytes are rewritten.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  const std::string leave = std::string(kKeyboardOff) + std::string(handover.leave, handover.leave_size);
  store(handover.leave, sizeof handover.leave, handover.leave_size, leave);
  append(handover.enter, sizeof handover.enter, handover.enter_size, kKeyboardOn);
  const bool now = taken;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return now ? kKeyboardOn : std::string();
}

std::string TerminalDevice::read_wheel() {
  if (!open_ || reading_wheel_) return {};
  reading_wheel_ = true;
  JobSignalsHeld held;
  append(handover.leave, sizeof handover.leave, handover.leave_size, kWheelOff);
  append(handover.enter, sizeof handover.enter, handover.enter_size, kWheelOn);
  return taken ? std::string(kWheelOn) : std::string();
}

TerminalSize TerminalDevice::size() const {
  struct winsize ws {};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return TerminalSize{};
  // What a screen can hold at most: a terminal that says more costs
  // nothing beyond this (the picture is drawn in the top-left part of it).
  return TerminalSize{std::min<int>(ws.ws_row, kLargestSize.rows), std::min<int>(ws.ws_col, kLargestSize.columns)};
}

long TerminalDevice::write_some(std::string_view bytes) const {
  for (;;) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool TerminalDevice::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A terminal that reads nothing for a tenth of a second is not waited
    // for: these are the few bytes of entering and leaving.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {out_fd_, POLLOUT, 0};
      if (::poll(&p, 1, 100) > 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace k4
