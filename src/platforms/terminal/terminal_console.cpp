#include "platforms/terminal/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace k4 {

namespace {

// Alternate screen, cursor hidden, bracketed paste on, blank.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?2004h\x1b[0m\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?2004l\x1b[?25h\x1b[?1049l";

// What the fatal-signal handler undoes; written before it is armed.
constexpr std::array<int, 4> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
struct FatalRestore {
  int out_fd = -1;
  int tty_fd = -1;  // -1: termios untouched
  int out_flags = -1;  // -1: file status flags untouched
  struct termios saved {};
  std::array<struct sigaction, kFatalSignals.size()> previous{};
};
FatalRestore fatal;
volatile std::sig_atomic_t fatal_armed = 0;

// Async-signal-safe: write(), tcsetattr(), sigaction(), raise() only.
void on_fatal_signal(int signo) {
  if (fatal_armed) {
    fatal_armed = 0;
    if (fatal.out_flags >= 0) ::fcntl(fatal.out_fd, F_SETFL, fatal.out_flags);
    [[maybe_unused]] const ssize_t n = ::write(fatal.out_fd, kLeave, sizeof kLeave - 1);
    if (fatal.tty_fd >= 0) ::tcsetattr(fatal.tty_fd, TCSANOW, &fatal.saved);
  }
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    if (kFatalSignals[i] == signo) ::sigaction(signo, &fatal.previous[i], nullptr);
  ::raise(signo);
}

void arm_fatal_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    ::sigaction(kFatalSignals[i], &sa, &fatal.previous[i]);
  fatal_armed = 1;
}

void disarm_fatal_signals() {
  fatal_armed = 0;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    ::sigaction(kFatalSignals[i], &fatal.previous[i], nullptr);
}

}  // namespace

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), keys_from_terminal_(::isatty(in_fd) == 1) {}

void TerminalConsole::open() {
  fatal.out_fd = out_fd_;
  fatal.tty_fd = -1;
  arm_fatal_signals();
  undo_.push_back(disarm_fatal_signals);
  take_keyboard();
  if (write_all(kEnter)) undo_.push_back([this] { write_all(kLeave); });
  // Output never blocks the loop: a terminal that stops reading (paused,
  // a stalled link) holds the frame, not k4. Put back before the last
  // words are written.
  const int flags = ::fcntl(out_fd_, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(out_fd_, F_SETFL, flags | O_NONBLOCK) == 0) {
    fatal.out_flags = flags;
    undo_.push_back([this, flags] {
      fatal.out_flags = -1;
      ::fcntl(out_fd_, F_SETFL, flags);
    });
  }
}

// Raw keys when they come from the terminal; otherwise the terminal only
// stops echoing, and Ctrl+Z and Ctrl+\ do nothing, so typing cannot
// disturb the picture or suspend k4 with the terminal still taken.
void TerminalConsole::take_keyboard() {
  const int fd = keys_from_terminal_ ? in_fd_ : out_fd_;
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return;
  struct termios raw = saved;
  if (keys_from_terminal_) {
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;  // read() returns at once with what has arrived
    raw.c_cc[VTIME] = 0;
  } else {
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  }
  fatal.saved = saved;
  fatal.tty_fd = fd;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    fatal.tty_fd = -1;
    return;
  }
  // Keys typed for k4 and not read by it are not handed to the shell.
  undo_.push_back([fd, saved] { ::tcsetattr(fd, TCSAFLUSH, &saved); });
}

void TerminalConsole::restore() {
  while (!undo_.empty()) {
    const auto step = std::move(undo_.back());
    undo_.pop_back();
    step();
  }
}

TerminalSize TerminalConsole::size() const {
  struct winsize ws {};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return TerminalSize{};
  return TerminalSize{ws.ws_row, ws.ws_col};
}

long TerminalConsole::write_some(std::string_view bytes) const {
  for (;;) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool TerminalConsole::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {out_fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace k4
