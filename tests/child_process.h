// The real k4 as a child: its standard input a pipe that stays open until
// closed (so that a headless k4 does not end at once), its output and
// errors in files, its peak memory while it runs, and optionally run as
// another user or with a limit on the size of the files it writes.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "k4_process.h"

namespace k4::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

struct ChildSettings {
  uid_t user = 0;         // run as this user (when the test is root), 0: as is
  rlim_t file_limit = 0;  // RLIMIT_FSIZE in bytes, 0: none
  std::string folder;     // working folder, "": the test's
  std::vector<std::string> env;  // for exec_k4
  bool ignore_sigxfsz = true;    // with file_limit: SIGXFSZ ignored when k4 starts
  bool close_input = false;      // start with standard input closed
};

// The peak resident memory of the running process `pid` so far, in kB
// (VmHWM); 0 when it cannot be read.
inline long peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// Writes `bytes` to the pipe `fd` for a child to read. A child that has
// already ended (k4 refusing its options at once) has closed the pipe: the
// write then fails with EPIPE instead of ending the test with SIGPIPE.
inline void write_to_child(int fd, const std::string& bytes) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  if (::write(fd, bytes.data(), bytes.size()) < 0 && errno == EPIPE) {
    const struct timespec now {};
    while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const ChildSettings& settings = {}) {
    static int serial = 0;
    base_ = temp_path("child" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      const int out = ::open((base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fds[0], 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::close(fds[1]);
      ::close(fds[0]);
      if (settings.close_input) ::close(0);
      if (!settings.folder.empty() && ::chdir(settings.folder.c_str()) != 0) ::_exit(126);
      if (settings.file_limit > 0) {
        ::signal(SIGXFSZ, settings.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
        const rlimit limit{settings.file_limit, settings.file_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (settings.user != 0 && ::geteuid() == 0 &&
          (::setgid(settings.user) != 0 || ::setuid(settings.user) != 0))
        ::_exit(126);
      exec_k4(args, settings.env);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void type(const std::string& bytes) {
    if (input_ >= 0) write_to_child(input_, bytes);
  }
  // Bytes typed that k4 has not read yet.
  int unread() const {
    int n = 0;
    return input_ >= 0 && ::ioctl(input_, FIONREAD, &n) == 0 ? n : 0;
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void signal(int signo) {
    if (pid_ > 0) ::kill(pid_, signo);  // never 0 or -1
  }
  // The exit status (128 + signal when killed), or -1 when it did not end
  // within `seconds` (it is killed then).
  int wait(int seconds = 30) {
    if (pid_ <= 0) return status_;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return status_;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        signal(SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Its peak resident memory so far in kB, while it runs (0 after).
  long peak_kb() const { return testing::peak_kb(pid_); }
  std::string out() const { return read_file(base_ + ".out"); }
  std::string err() const { return read_file(base_ + ".err"); }

 private:
  std::string base_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
};

// Polls `done` every few milliseconds for up to `seconds`.
inline bool eventually(const std::function<bool()>& done, int seconds = 10) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace k4::testing
