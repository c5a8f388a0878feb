/*
 * Starts the k4 binary in a forked child and follows it through waitpid and /proc. Each way of
 * starting ends in exec_k4, which changes the environment only after the fork, so the test process
 * keeps its own. run_k4 hands over a complete input and blocks until the exit, while Running holds
 * the write end of a pipe so that a test can type, wait for idle or busy, send a signal and then
 * close the input and wait. A positive pid_ means a child not yet reaped, and the code checks for
 * it before any kill or waitpid.
 */
#include "k4_process.h"

#include "child_process.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <vector>
#include <sys/ioctl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace k4::testing {

std::string k4_binary() {
  return std::string(K4_BUILD_DIR) + "/k4";
}

std::string temp_path(const std::string& name) {
  // Made by the first call and kept for the life of the process. A child forked after that
  // inherits the path, so run_k4 and Running build their file names before they fork.
  static std::string dir = [] {
    std::string tmpl = "/tmp/k4-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
  }();
  return dir + "/" + name;
}

std::string rescue_home() { return temp_path("state"); }

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, which stat_fields relies on when a
  // process has gone.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_environment(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    // Only the first '=' splits: "A=b=c" sets A to "b=c", "A=" sets it to nothing, and "A" removes
    // it.
    const auto eq = e.find('=');
    if (eq == std::string::npos) ::unsetenv(e.c_str());
    else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

void exec_k4(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Rescue files go to the tests' own folder, never to the user's.
  ::setenv("XDG_STATE_HOME", rescue_home().c_str(), 1);
  // Comes after the default above, so that an entry in env can replace or unset XDG_STATE_HOME.
  set_environment(env);
  std::vector<std::string> strings = {k4_binary()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into strings, which must not grow or change from here on.
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

pid_t start_k4_in_pty(const std::vector<std::string>& args, const winsize& size,
                      const std::vector<std::string>& env, int& master, const std::string& typed_ahead) {
  winsize ws = size;
  int go[2] = {-1, -1};
  // The pipe exists only when there is something to type ahead; otherwise both ends stay -1 and
  // neither side waits.
  if (!typed_ahead.empty() && ::pipe(go) != 0) return -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (go[0] >= 0) {  // k4 starts once the keys wait in its terminal
      ::close(go[1]);
      // No byte is ever sent: the read returns 0 when the parent closes its end, which works only
      // because the child has closed its own copy of go[1] first.
      char c;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::close(go[0]);
    }
    ::setenv("TERM", "xterm-256color", 1);
    exec_k4(args, env);
  }
  if (go[0] >= 0) {
    ::close(go[0]);
    if (pid > 0) {
      std::string_view left = typed_ahead;
      while (!left.empty()) {
        // A write may take only part of the text, so the loop goes on with the rest; an error ends
        // the typing, and k4 starts all the same.
        const ssize_t n = ::write(master, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(go[1]);
  }
  return pid;
}

// Input, output and error go through files so that no pipe can fill up and
// stall either side.
Result run_k4(const std::vector<std::string>& args, const std::string& input) {
  static int serial = 0;
  const std::string base = temp_path("run" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  { std::ofstream(base + ".in", std::ios::binary) << input; }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open((base + ".in").c_str(), O_RDONLY);
    const int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    exec_k4(args);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Result r;
  // A child ended by SIGKILL (9) gives 137, one that exits with 2 gives 2.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(base + ".out");
  r.err = read_file(base + ".err");
  return r;
}

Running::Running(const std::vector<std::string>& args) {
  static int serial = 0;
  out_path_ = temp_path("running" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".out");
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    // Standard error stays that of the test. The child also drops its copy of fds[1], since input
    // ends only when no write end is left open.
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fds[0], 0);
    ::dup2(out, 1);
    ::close(fds[1]);
    exec_k4(args);
  }
  ::close(fds[0]);
  input_ = fds[1];
}

Running::~Running() {
  close_input();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Running::type(const std::string& bytes) {
  if (input_ >= 0) write_to_child(input_, bytes);
}

void Running::close_input() {
  if (input_ >= 0) ::close(input_);
  // Makes a second close harmless, later typing a no-op, and wait_until_idle look at sleep alone.
  input_ = -1;
}

void Running::signal(int signo) {
  if (pid_ <= 0) return;  // never 0 or -1: a group, or everything
  wait_until_catching(pid_, SIGTERM);  // its handlers are installed together
  ::kill(pid_, signo);
}

namespace {

// Fields of /proc/PID/stat after the command's closing parenthesis: the
// state is the first (field 3), utime and stime the 12th and 13th.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis is sought because the command name may itself hold spaces and
  // parentheses.
  const std::size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

long cpu_ticks(pid_t pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 13) return -1;
  return std::stol(f[11]) + std::stol(f[12]);
}

bool wait_until_catching(pid_t pid, int signo, int seconds) {
  for (int i = 0; i < seconds * 200; ++i) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    bool found = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      found = true;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      // The mask is hexadecimal with signal n at bit n - 1: SIGTERM, 15, is bit 14, or 0x4000.
      if (caught >> (signo - 1) & 1) return true;
    }
    if (!found) return false;  // gone
    ::usleep(5000);
  }
  return false;
}

bool asleep(pid_t pid) {
  const auto f = stat_fields(pid);
  return !f.empty() && f[0] == "S";
}

bool wait_until_asleep(pid_t pid, const std::function<bool()>& also) {
  for (int i = 0; i < 2000; ++i) {
    if (stat_fields(pid).empty()) return false;
    // Asleep, and once more a moment later, so that a sleep between two
    // steps of work is not taken for it.
    if (asleep(pid) && (!also || also())) {
      ::usleep(20000);
      if (asleep(pid) && (!also || also())) return true;
    }
    ::usleep(10000);
  }
  return false;
}

bool wait_until_busy(pid_t pid) {
  const long start = cpu_ticks(pid);
  for (int i = 0; start >= 0 && i < 2000; ++i) {
    const long now = cpu_ticks(pid);
    if (now < 0) return false;
    // Twenty ticks are a fifth of a second at the usual 100 ticks a second.
    if (now - start >= 20) return true;
    ::usleep(10000);
  }
  return false;
}

bool Running::wait_until_idle() {
  if (pid_ <= 0) return false;
  return wait_until_asleep(pid_, [this] {
    int waiting = 0;
    // Bytes still in the pipe mean k4 has yet to read them, even if it is asleep at this moment.
    return input_ < 0 || (::ioctl(input_, FIONREAD, &waiting) == 0 && waiting == 0);
  });
}

bool Running::wait_until_busy() { return pid_ > 0 && testing::wait_until_busy(pid_); }

bool Running::running() {
  if (pid_ <= 0) return false;
  int wstatus = 0;
  if (::waitpid(pid_, &wstatus, WNOHANG) == 0) return true;
  // This waitpid has reaped the child, so the status is kept for a later wait(), which can no
  // longer ask for it.
  exit_status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  pid_ = -1;
  return false;
}

int Running::wait(int seconds) {
  if (pid_ <= 0) return exit_status_;
  for (int i = 0; i < seconds * 100; ++i) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    ::usleep(10000);
  }
  // pid_ is left as it is, so the destructor still kills and reaps the child.
  return -1;
}

std::string Running::out() const { return read_file(out_path_); }

}  // namespace k4::testing
