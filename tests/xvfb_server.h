// A private X server (Xvfb) for tests that need a real X client: started on
// a display of its own choosing, stopped with the object.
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

namespace k4::testing {

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class XvfbServer {
 public:
  // Servers started side by side by other tests can race for a display
  // number; a server that does not answer is replaced by a new one.
  XvfbServer() {
    for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) start();
  }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }

 private:
  void start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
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

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace k4::testing
