// The window as a module of its own: SDL and the many libraries it pulls in
// are loaded only when k4 is asked for a window, so that k4 in a terminal
// starts without them. The module reads k4's command line itself and runs
// the whole window run on its own copy of the core.
#include "platforms/window/module/window_module.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platforms/host/entry.h"
#include "platforms/launch.h"

extern "C" __attribute__((visibility("default"))) int k4_window_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = k4::parse_options(args, error);
  if (!options || options->where != k4::Options::Where::Window) {
    std::fprintf(stderr, "k4: the window module takes a command line for a window (%s)\n",
                 options ? "--window is not in it" : error.c_str());
    return 2;
  }
  return k4::launch(*options, k4::run_window);
}
