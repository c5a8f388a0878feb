#include "platforms/host/signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platforms/driver/driver.h"

namespace k4 {

namespace {

constexpr std::array kLeaveSignals = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::array kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};

std::atomic<bool> interrupted{false};
std::atomic<bool> terminating{false};
std::atomic<int> first_leave_signal{0};  // the first that asked k4 to leave
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};
int wake_pipe[2] = {-1, -1};

// The lent terminal. `hooks` is written before `lent` is set and only read
// while it is.
TerminalHooks hooks;
volatile std::sig_atomic_t lent = 0;
// SIGCONTs seen (counted from install_signal_handlers() on); a stop that
// does not change it did not happen.
volatile std::sig_atomic_t continues = 0;
// A handler is giving the terminal back, stopping and taking it again.
volatile std::sig_atomic_t handing_over = 0;

std::array<struct sigaction, kFatalSignals.size()> fatal_before{};
std::array<struct sigaction, kStopSignals.size()> stop_before{};

// A stack for the fatal handlers, so that even a stack overflow gives the
// terminal back.
alignas(16) char alternate_stack[1 << 16];

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void wake() {
  if (wake_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }
}

void on_signal(int signo) {
  const int saved_errno = errno;
  if (signo == SIGINT)
    interrupted.store(true);
  else if (signo == SIGWINCH)
    resized.store(true);
  else {
    int none = 0;
    first_leave_signal.compare_exchange_strong(none, signo);
    terminating.store(true);
  }
  wake();
  errno = saved_errno;
}

bool ignored(int signo) {
  struct sigaction now {};
  return ::sigaction(signo, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void install(int signo, void (*handler)(int), int flags, struct sigaction* before = nullptr) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  if (handler != on_signal)
    for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = flags;  // no SA_RESTART: a blocking wait returns with EINTR
  ::sigaction(signo, &sa, before);
}

bool is_foreground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == ::getpgrp();  // < 0: cannot tell
}

// Stops the process with `signo`'s default action until it is continued.
// False when it was not stopped. Async-signal-safe.
bool stop_self(int signo) {
  const std::sig_atomic_t before = continues;
  struct sigaction stop {}, was {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signo, &stop, &was);
  sigset_t only, mask;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::sigprocmask(SIG_UNBLOCK, &only, &mask);
  ::raise(signo);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(signo, &was, nullptr);
  return continues != before;
}

// Gives the terminal back, optionally stops with `signo`, waits to be the
// foreground job again and takes the terminal back.
void hand_over(int stop_with) {
  handing_over = 1;
  hooks.give_back();
  if (stop_with) stop_self(stop_with);
  wait_for_foreground(hooks.fd);
  hooks.take();
  handing_over = 0;
  continued.store(true);
  wake();
}

void on_stop_signal(int signo) {
  const int saved_errno = errno;
  if (lent && !handing_over)
    hand_over(signo);
  else
    stop_self(signo);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  continues = continues + 1;
  // Continued after SIGSTOP: the terminal was never given back, and the
  // shell has had it since. A handler that is stopping k4 takes it itself.
  if (lent && !handing_over) hand_over(0);
  errno = saved_errno;
}

void on_fatal_signal(int signo) {
  if (lent) {
    lent = 0;
    hooks.give_back();
  }
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    if (kFatalSignals[i] == signo) ::sigaction(signo, &fatal_before[i], nullptr);
  // Delivered at once (SA_NODEFER): the disposition found at start, which is
  // the default's end of the process unless a tool had put its own there.
  ::raise(signo);
}

void use_alternate_stack() {
  stack_t current {};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours {};
  ours.ss_sp = alternate_stack;
  ours.ss_size = sizeof alternate_stack;
  ::sigaltstack(&ours, nullptr);
}

// A signal that was ignored when k4 started (nohup's SIGHUP, the SIGINT a
// shell without job control has its background jobs ignore) stays ignored.
void install_unless_ignored(int signo, void (*handler)(int), struct sigaction* before = nullptr) {
  if (ignored(signo)) {
    if (before) ::sigaction(signo, nullptr, before);
    return;
  }
  install(signo, handler, 0, before);
}

}  // namespace

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (::pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  install_unless_ignored(SIGINT, on_signal);
  for (int signo : kLeaveSignals) install_unless_ignored(signo, on_signal);
  // A write past the limit on file sizes then fails with EFBIG, and the
  // save that made it is shown, tried again and rescued, as any other.
  ::signal(SIGXFSZ, SIG_IGN);
  install(SIGCONT, on_continue, 0);
}

bool take_interrupt() { return interrupted.exchange(false); }

bool termination_requested() { return terminating.load(); }

int termination_signal() { return first_leave_signal.load(); }

const char* signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGXCPU: return "SIGXCPU";
    case SIGPIPE: return "SIGPIPE";
    case SIGINT: return "SIGINT";
    default: return "a signal";
  }
}

void hand_signals_to(InputSink& sink) {
  if (termination_requested()) sink.leave();
  if (take_interrupt()) sink.interrupt();
}

int signal_wake_fd() { return wake_pipe[0]; }

void watch_resize() { install(SIGWINCH, on_signal, 0); }

bool take_resize() { return resized.exchange(false); }

void drain_signal_wake_fd() {
  char buffer[64];
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void lend_terminal(const TerminalHooks& lent_hooks) {
  unlend_terminal();
  hooks = lent_hooks;
  use_alternate_stack();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    install(kFatalSignals[i], on_fatal_signal, SA_NODEFER | SA_ONSTACK, &fatal_before[i]);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i)
    install_unless_ignored(kStopSignals[i], on_stop_signal, &stop_before[i]);
  lent = 1;
}

void unlend_terminal() {
  if (!lent) return;
  lent = 0;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &fatal_before[i], nullptr);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &stop_before[i], nullptr);
}

bool take_continued() { return continued.exchange(false); }

bool wait_for_foreground(int fd) {
  while (!is_foreground(fd))
    if (ignored(SIGTTOU) || !stop_self(SIGTTOU)) return false;  // ignored: whoever started k4 will not continue it
  return true;
}

}  // namespace k4
