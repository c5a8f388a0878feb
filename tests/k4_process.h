// Runs the real k4 binary with arguments and bytes on its standard input,
// collecting its standard output, standard error and exit status.
#pragma once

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
  void signal(int signo);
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

// The k4 binary of this build tree.
std::string k4_binary();
Result run_k4(const std::vector<std::string>& args, const std::string& input);
// A fresh file name in a private temporary folder.
std::string temp_path(const std::string& name);
std::string read_file(const std::string& path);

}  // namespace k4::testing
