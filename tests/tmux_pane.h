// A real terminal for tests: k4 in a pane of a private tmux server. Keys go
// in with send-keys, the screen comes back with capture-pane.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "k4_process.h"

namespace k4::testing {

using namespace std::chrono_literals;

inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool tmux_available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// A tmux server of its own with one pane of rows x columns, in a UTF-8
// locale. The pane's shell prints a line, records `stty -g`, runs k4 (its
// pid in a file), records k4's exit status and `stty -g` again, and then
// only sleeps, so the pane afterwards shows exactly what the shell left
// there.
class Pane {
 public:
  // `piped`: bytes for k4's standard input instead of the terminal.
  // `environment`: arguments for env(1) that k4 starts with (such as
  // "-u COLORTERM TERM=xterm"); COLORTERM is truecolor otherwise.
  Pane(int rows, int columns, const std::string& k4_arguments = "", const std::string& piped = "",
       const std::string& environment = "") {
    std::ofstream script(make_folder() + "/pane.sh");
    // Rescue files of a k4 ended under the test go to the pane's folder.
    script << "export COLORTERM=truecolor LC_ALL=C.UTF-8 XDG_STATE_HOME=" << dir_ << "/state\n"
           << "ulimit -c 0\n"
           << "printf 'before k4\\n'\n"
           << "stty -g > " << dir_ << "/stty.before\n"
           << (piped.empty() ? "" : "printf %s " + shell_quoted(piped) + " | ")
           << "sh -c 'echo $$ > " << dir_ << "/pid; exec env " << environment << " " << k4_binary() << " "
           << k4_arguments << "'\n"
           << "status=$?\n"
           << "stty -g > " << dir_ << "/stty.after\n"
           << "echo $status > " << dir_ << "/status.tmp && mv " << dir_ << "/status.tmp " << dir_ << "/status\n"
           << "exec sleep 600\n";
    script.close();
    start(rows, columns, "sh " + dir_ + "/pane.sh");
  }

  // A pane with an interactive shell with job control (bash, prompt "$ ")
  // instead, for tests that type the commands themselves. k4_command()
  // is the command line that starts k4 and records its pid.
  struct InteractiveShell {};
  Pane(InteractiveShell, int rows, int columns) {
    make_folder();
    start(rows, columns,
          "env -i PATH=/usr/bin:/bin HOME=" + dir_ + " TERM=tmux-256color LC_ALL=C.UTF-8 PS1='$ ' " +
              "bash --norc --noprofile -i");
  }
  std::string k4_command(const std::string& k4_arguments = "") const {
    return "sh -c 'echo $$ > " + dir_ + "/pid; exec " + k4_binary() + " " + k4_arguments + "'";
  }

  ~Pane() {
    tmux("kill-server");
    std::system(("rm -rf " + shell_quoted(dir_)).c_str());
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string tmux(const std::string& arguments) const {
    return output_of("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
  }
  std::string screen() const { return tmux("capture-pane -p -t k4"); }
  void keys(const std::string& literal) const { tmux("send-keys -t k4 -l " + shell_quoted(literal)); }
  void press(const std::string& key_names) const { tmux("send-keys -t k4 " + key_names); }
  void line(const std::string& text) const {
    keys(text);
    press("Enter");
  }

  // Polls until `done` holds, for up to ten seconds.
  bool wait_until(const std::function<bool()>& done) const {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }
  bool wait_for_text(const std::string& text) const {
    return wait_until([&] { return screen().find(text) != std::string::npos; });
  }
  bool wait_for_exit() const {
    return wait_until([&] { return ::access((dir_ + "/status").c_str(), F_OK) == 0; });
  }
  // k4's process id. Never 0 or negative, which kill() would take as a
  // whole process group or every process: a missing pid aborts the test.
  int k4_pid() const {
    wait_until([&] { return std::atoi(file_text(dir_ + "/pid").c_str()) > 1; });
    const int pid = std::atoi(file_text(dir_ + "/pid").c_str());
    if (pid <= 1) throw std::runtime_error("k4 wrote no process id");
    return pid;
  }
  std::string file(const std::string& name) const { return file_text(dir_ + "/" + name); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // After k4 has gone: status 0, the terminal's settings and the shell's
  // screen (with its cursor) as they were before k4 started.
  void expect_left_as_found() const {
    ASSERT_TRUE(wait_for_exit()) << screen();
    EXPECT_EQ(file("status"), "0\n");
    EXPECT_FALSE(file("stty.before").empty());
    EXPECT_EQ(file("stty.after"), file("stty.before"));
    std::string shown = screen();
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    EXPECT_EQ(shown, "before k4");
    EXPECT_EQ(tmux("display -p -t k4 '#{cursor_x},#{cursor_y},#{alternate_on},#{cursor_flag}'"), "0,1,0,1\n");
  }

 private:
  std::string make_folder() {
    char folder[] = "/tmp/k4-tmux-XXXXXX";
    dir_ = ::mkdtemp(folder) ? folder : "/tmp";
    socket_ = "k4test-" + std::to_string(::getpid()) + "-" + std::to_string(++count_);
    return dir_;
  }
  void start(int rows, int columns, const std::string& command) {
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s k4 " +
         shell_quoted(command));
  }

  static inline int count_ = 0;
  std::string dir_;
  std::string socket_;
};

}  // namespace k4::testing
