// k4_measure: figures that only the real k4 process shows.
//   k4_measure startup <k4> [runs]   start-up in a terminal (a pseudo-terminal
//                                    of 80x30, K4_GRAPHICS=cells so that
//                                    nothing is asked): from fork to the
//                                    first prompt written, a key sent on the
//                                    first frame ending the pause
//   k4_measure latency <k4> [keys]   at the prompt: from a key written to the
//                                    terminal to the first byte of its echo
//   k4_measure frames <k4> [runs]    the first frame in a terminal that never
//                                    answers k4's questions (from fork), and
//                                    the picture in one that answers as kitty
//                                    after 300 ms (from the answer)
//   k4_measure rss <k4>              peak resident memory of k4 --headless
//                                    storing 6,501 lines of 128 characters
// Each prints its figure with its unit; the exit status is 1 when k4 did not
// behave (no prompt, a bad exit status).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// k4 in the terminal display, on a fresh pseudo-terminal.
struct Child {
  pid_t pid = -1;
  int master = -1;
};

Child spawn_in_terminal(const char* k4, const char* graphics = nullptr) {
  Child c;
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 80;
  c.pid = ::forkpty(&c.master, nullptr, nullptr, &size);
  if (c.pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    if (graphics) ::setenv("K4_GRAPHICS", graphics, 1);
    ::execl(k4, k4, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return c;
}

void end(Child& c) {
  if (c.pid <= 0) return;
  ::kill(c.pid, SIGTERM);
  // Keep reading so that k4 is never stuck writing to a full terminal.
  for (int i = 0; i < 200; ++i) {
    char buf[4096];
    pollfd p{c.master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0 && ::read(c.master, buf, sizeof buf) <= 0) break;
    if (::waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
      c.pid = -1;
      break;
    }
  }
  if (c.pid > 0) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
  }
  ::close(c.master);
}

// Reads what k4 writes until `done(seen)` holds or `timeout_ms` passes.
template <typename Done>
bool read_until(int fd, std::string& seen, int timeout_ms, Done done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done(seen)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, std::size_t(n));
  }
  return true;
}

// The prompt: a "]" that does not open an escape sequence.
bool has_prompt(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == ']' && (i == 0 || s[i - 1] != '\x1b')) return true;
  return false;
}

const char* verdict(bool met, const char* target) {
  static std::string text;
  text = std::string(met ? "ok " : "MISS ") + target;
  return text.c_str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first frame: the terminal cleared when k4 takes it, and again when
// the first frame is drawn.
bool first_frame(const std::string& s) {
  const std::size_t first = s.find("\x1b[2J");
  return first != std::string::npos && s.find("\x1b[2J", first + 1) != std::string::npos;
}

int startup(const char* k4, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    Child c = spawn_in_terminal(k4, "cells");
    // The key goes down as soon as the first frame is out (the terminal is
    // cleared when k4 takes it, and again by the first frame): a key typed
    // before the machine started is typed ahead and does not end the pause.
    std::string seen;
    bool ok = read_until(c.master, seen, 5000, first_frame);
    ok = ok && ::write(c.master, "x", 1) == 1;
    ok = ok && read_until(c.master, seen, 5000, has_prompt);
    const double us = us_since(t0);
    end(c);
    if (!ok) {
      std::printf("start-up: no prompt within 5 s\n");
      return 1;
    }
    times.push_back(us);
  }
  const double ms = median(times) / 1e3;
  std::printf("start-up to the first prompt (terminal, cells asked for, pause ended by a key): median %.2f ms, min %.2f ms "
              "over %d runs %s\n",
              ms, *std::min_element(times.begin(), times.end()) / 1e3, runs, verdict(ms < 10, "target < 10 ms"));
  return 0;
}

int frames(const char* k4, int runs) {
  std::vector<double> silent, answered;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    Child c = spawn_in_terminal(k4);
    std::string seen;
    const bool ok = read_until(c.master, seen, 5000, first_frame);
    silent.push_back(us_since(t0));
    end(c);
    if (!ok) {
      std::printf("first frame: none within 5 s\n");
      return 1;
    }
  }
  for (int i = 0; i < runs; ++i) {
    Child c = spawn_in_terminal(k4);
    std::string seen;
    bool ok = read_until(c.master, seen, 5000, [](const std::string& s) { return s.find("\x1b[c") != s.npos; });
    read_until(c.master, seen, 300, [](const std::string&) { return false; });  // the link's delay
    static constexpr char kAnswer[] = "\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t\x1b[4;600;800t\x1b[?62;c";
    const auto t0 = Clock::now();
    ok = ok && ::write(c.master, kAnswer, sizeof kAnswer - 1) == ssize_t(sizeof kAnswer - 1);
    std::string after;
    ok = ok && read_until(c.master, after, 5000, [](const std::string& s) { return s.find("\x1b_Ga=T") != s.npos; });
    answered.push_back(us_since(t0));
    end(c);
    if (!ok) {
      std::printf("first frame: no picture within 5 s of the answer\n");
      return 1;
    }
  }
  const double first = median(silent) / 1e3, picture = median(answered) / 1e3;
  std::printf("first frame, a terminal that never answers (from fork): median %.2f ms, max %.2f ms over %d runs %s\n",
              first, *std::max_element(silent.begin(), silent.end()) / 1e3, runs, verdict(first <= 60, "target <= 60 ms"));
  std::printf("the picture, kitty answering after 300 ms (from the answer): median %.2f ms, max %.2f ms over %d runs %s\n",
              picture, *std::max_element(answered.begin(), answered.end()) / 1e3, runs,
              verdict(picture <= 16.7, "target <= one frame, 16.7 ms"));
  return 0;
}

int latency(const char* k4, int keys) {
  Child c = spawn_in_terminal(k4);
  std::string seen;
  if (!read_until(c.master, seen, 5000, has_prompt)) {
    std::printf("latency: no prompt within 5 s\n");
    end(c);
    return 1;
  }
  // Let the start-up pause run out and the first frames settle.
  read_until(c.master, seen, 1500, [](const std::string&) { return false; });
  std::vector<double> times;
  for (int i = 0; i < keys; ++i) {
    const char* key = i % 2 == 0 ? "a" : "\x7f";  // a key, then Backspace
    const auto t0 = Clock::now();
    if (::write(c.master, key, 1) != 1) break;
    std::string echo;
    if (!read_until(c.master, echo, 2000, [](const std::string& s) { return !s.empty(); })) {
      std::printf("latency: no echo within 2 s\n");
      end(c);
      return 1;
    }
    times.push_back(us_since(t0));
    // The rest of the frame, if it came in pieces.
    read_until(c.master, echo, 20, [](const std::string&) { return false; });
  }
  end(c);
  std::sort(times.begin(), times.end());
  const double ms = times[times.size() / 2] / 1e3;
  std::printf("key to echo (terminal): median %.3f ms, 99th percentile %.3f ms, max %.3f ms over %zu keys %s\n",
              ms, times[times.size() * 99 / 100] / 1e3, times.back() / 1e3, times.size(),
              verdict(ms < 2, "target < 2 ms"));
  return 0;
}

int rss(const char* k4) {
  char path[] = "/tmp/k4-measure-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 1;
  std::string input;
  for (int n = 0; n <= 6500; ++n) {
    std::string line = std::to_string(n) + " print \"";
    line += std::string(127 - line.size(), char('a' + n % 26)) + "\"";
    input += line + "\r";
  }
  input += "list\r";
  if (::write(fd, input.data(), input.size()) != ssize_t(input.size())) return 1;
  ::lseek(fd, 0, SEEK_SET);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(k4, k4, "--headless", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  const auto t0 = Clock::now();
  ::wait4(pid, &status, 0, &usage);
  const double ms = us_since(t0) / 1e3;
  ::close(fd);
  ::unlink(path);
  const double mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("peak RSS, 6,501 lines of 128 characters stored and listed (headless): %.2f MB "
              "(%.0f ms, exit status %d) %s\n",
              mb, ms, WIFEXITED(status) ? WEXITSTATUS(status) : -1, verdict(mb < 16, "target < 16 MB"));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: k4_measure startup|frames|latency|rss <k4> [count]\n");
    return 2;
  }
  const std::string what = argv[1];
  const int count = argc > 3 ? std::atoi(argv[3]) : 0;
  if (what == "startup") return startup(argv[2], count > 0 ? count : 20);
  if (what == "latency") return latency(argv[2], count > 0 ? count : 200);
  if (what == "rss") return rss(argv[2]);
  if (what == "frames") return frames(argv[2], count > 0 ? count : 10);
  std::fprintf(stderr, "k4_measure: unknown measurement %s\n", what.c_str());
  return 2;
}
