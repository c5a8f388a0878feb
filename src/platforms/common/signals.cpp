#include "platforms/common/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace k4 {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> terminating{false};
std::atomic<bool> resized{false};
int wake_pipe[2] = {-1, -1};

void on_signal(int signo) {
  const int saved_errno = errno;
  if (signo == SIGINT)
    interrupted.store(true);
  else if (signo == SIGWINCH)
    resized.store(true);
  else
    terminating.store(true);
  if (wake_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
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
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns with EINTR
  // Every signal whose default would end k4 without a word ends it the
  // clean way instead (the store is kept); the fatal faults are left alone.
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ})
    ::sigaction(signo, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool take_interrupt() { return interrupted.exchange(false); }

bool interrupt_pending() { return interrupted.load(); }

bool termination_requested() { return terminating.load(); }

int signal_wake_fd() { return wake_pipe[0]; }

void watch_resize() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(SIGWINCH, &sa, nullptr);
}

bool take_resize() { return resized.exchange(false); }

void drain_signal_wake_fd() {
  char buffer[64];
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace k4
