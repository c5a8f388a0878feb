// A private X server (Xvfb) for tests and benchmarks that need a real X
// client: started on a display of its own choosing, stopped with the
// object; and programs started on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "k4_process.h"

namespace k4::testing {

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Exit status (128 + signal for a signal), or -1 when the process has not
// ended within `limit`.
inline int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts `args` on `display`: standard input /dev/null, output and errors
// into `log`; `env` entries "NAME=value" are set, "NAME" alone is unset.
inline pid_t spawn_on_display(const std::vector<std::string>& args, const std::string& display,
                              const std::string& log, const std::vector<std::string>& env = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    set_environment(env);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

class XvfbServer {
 public:
  // Servers started side by side by other tests can race for a display
  // number; a server that does not answer is replaced by a new one.
  // `screen`: the size and depth of its one screen.
  explicit XvfbServer(const std::string& screen = "1280x1024x24") {
    for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) start(screen);
  }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }
  // Runs a shell command against the server; its output, line ends and
  // blanks at the end dropped.
  std::string run(const std::string& command) const {
    std::string out;
    if (FILE* p = ::popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Ends the server at once, as a crash would; display() stays as it was.
  void crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void start(const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      // -noreset: what clients set (a keyboard layout, say) outlives them,
      // and the server does not reset under the next one.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes the number and then a line end, in two writes: the
    // pipe stays open until both have arrived, or the second one fails and
    // takes the server down with it.
    std::string number;
    char c = 0;
    for (ssize_t n; (n = ::read(fds[0], &c, 1)) != 0 && c != '\n';) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      number += c;
    }
    ::close(fds[0]);
    const std::string display = ":" + number;
    for (int i = 0; !number.empty() && i < 100; ++i) {
      const std::string ask = "DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1";
      if (std::system(ask.c_str()) == 0) {
        display_ = display;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
  }

  // Asks the server to end; one that has not within 5 s is killed.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(pid_, std::chrono::milliseconds(5000)) < 0) crash();
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace k4::testing
