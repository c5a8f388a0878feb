// k4: picks the platform from the command line and hands over.
#include <cstdio>
#include <string>
#include <vector>

#include "platforms/common/entry.h"
#include "platforms/common/program_file.h"

#ifndef K4_VERSION
#define K4_VERSION "1.0"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = k4::parse_options(args, error);
  if (!options) {
    std::fprintf(stderr, "k4: %s\n%s\n", error.c_str(), k4::usage_line());
    return 2;
  }
  if (options->help) {
    std::fputs(k4::usage_text().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::puts("k4 " K4_VERSION);
    return 0;
  }
  // A program file is read before the console is touched, so a bad name
  // costs nothing but a message.
  k4::Options run = *options;
  if (!run.file.empty() && run.file != "-" && !k4::read_whole_file(run.file, run.script, error)) {
    std::fprintf(stderr, "k4: cannot read %s\n", error.c_str());
    return 1;
  }
  switch (run.where) {
    case k4::Options::Where::Headless:
      return k4::run_headless(run);
    case k4::Options::Where::Window:
      return k4::run_window(run);
    case k4::Options::Where::Terminal:
      break;
  }
  return k4::run_terminal(run);
}
