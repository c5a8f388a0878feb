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

// The k4 binary of this build tree.
std::string k4_binary();
Result run_k4(const std::vector<std::string>& args, const std::string& input);
// A fresh file name in a private temporary folder.
std::string temp_path(const std::string& name);
std::string read_file(const std::string& path);

}  // namespace k4::testing
