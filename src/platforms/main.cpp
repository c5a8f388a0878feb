// k4: picks the platform from the command line and hands over.
#include <cstdio>
#include <string>
#include <vector>

#include "platforms/common/entry.h"

#ifndef K4_VERSION
#define K4_VERSION "1.0"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = k4::parse_options(args, error);
  if (!options) {
    std::fprintf(stderr, "k4: %s\nusage: k4 [--window | --headless] [--screen-text FILE] [--screen-png FILE]\n",
                 error.c_str());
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
  switch (options->where) {
    case k4::Options::Where::Headless:
      return k4::run_headless(*options);
    case k4::Options::Where::Window:
      return k4::run_window(*options);
    case k4::Options::Where::Terminal:
      break;
  }
  return k4::run_terminal(*options);
}
