// Runs the real k4 binary with arguments and bytes on its standard input,
// collecting its standard output, standard error and exit status; and the
// one way every test starts k4 (exec_k4, or start_k4_in_pty for a pty).
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace k4::testing {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A k4 started with a pipe on its standard input, for tests that type
// while it runs and send it signals.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args);
  ~Running();
  void type(const std::string& bytes);
  void close_input();
  // Sends `signo` once k4 has installed its signal handlers (it catches
  // SIGTERM), so that a slow start cannot turn a signal into a plain kill.
  void signal(int signo);
  // Waits (up to 20 s) until k4 has read everything typed and sleeps,
  // waiting for more: all of it has been handled. False when it did not.
  bool wait_until_idle();
  // Waits (up to 20 s) until k4 has spent a fifth of a second on a CPU
  // since the call: a program runs. False when it did not.
  bool wait_until_busy();
  // It has not exited yet.
  bool running();
  // Waits for the exit (up to `seconds`); the status as run_k4 gives it,
  // or -1 when it did not end in time (it is killed then).
  int wait(int seconds = 20);
  std::string out() const;

 private:
  int pid_ = -1;  // -1 once it has been waited for
  int exit_status_ = -1;
  int input_ = -1;
  std::string out_path_;
};

// Waits (up to `seconds`) until process `pid` catches `signo`; false when
// it does not by then or has ended.
bool wait_until_catching(pid_t pid, int signo, int seconds = 20);
// The process's time on a CPU so far, in clock ticks; -1 when it is gone.
long cpu_ticks(pid_t pid);
// Waits (up to 20 s) until the process sleeps, waiting for something, and
// `also` holds (when given); false when it did not.
bool wait_until_asleep(pid_t pid, const std::function<bool()>& also = {});
// Waits (up to 20 s) until the process has spent a fifth of a second on a
// CPU since the call: a program runs. False when it did not.
bool wait_until_busy(pid_t pid);

// The k4 binary of this build tree.
std::string k4_binary();
// Entries "NAME=value" are set, "NAME" alone is unset.
void set_environment(const std::vector<std::string>& env);
// In a forked child: sets `env` (as set_environment does) and becomes k4
// with `args`; exit status 127 when k4 cannot be started.
[[noreturn]] void exec_k4(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// k4 with `args` in a new pseudo-terminal of `size`, TERM=xterm-256color
// and then `env` set; its pid (-1 when it could not be started) and in
// `master` the terminal's side of the pty. `typed_ahead` is typed into the
// terminal before k4 starts (in the terminal's own modes, as a user types
// ahead).
pid_t start_k4_in_pty(const std::vector<std::string>& args, const winsize& size,
                      const std::vector<std::string>& env, int& master, const std::string& typed_ahead = "");
Result run_k4(const std::vector<std::string>& args, const std::string& input);
// A fresh file name in a private temporary folder.
std::string temp_path(const std::string& name);
std::string read_file(const std::string& path);
// XDG_STATE_HOME of every k4 a test starts (unless its env says another):
// rescue files go to rescue_home() + "/k4".
std::string rescue_home();

}  // namespace k4::testing
