// k4: reads the command line and hands over: to the window module for a
// window, else to launch() with the platform.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platforms/host/entry.h"
#include "platforms/launch.h"
#include "platforms/window_loader.h"

#ifndef K4_VERSION
#define K4_VERSION "1.0"
#endif

namespace {

// Descriptors 0, 1 and 2 closed when k4 starts would be handed to the first
// files it opens, which would then be read as the keyboard or written as
// output: they are opened to /dev/null first.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// Why the window module was not loaded, for a window asked for.
std::string window_not_loaded;

int run(const k4::Options& options) {
  switch (options.where) {
    case k4::Options::Where::Headless:
      return k4::run_headless(options);
    case k4::Options::Where::Window:
      return k4::window_not_available(window_not_loaded);
    case k4::Options::Where::Terminal:
      break;
  }
  return k4::run_terminal(options);
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_descriptors();
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto parsed = k4::parse_options(args, error);
  if (!parsed) {
    std::fprintf(stderr, "k4: %s\n%s\n", error.c_str(), k4::usage_line());
    return 2;
  }
  if (parsed->help) {
    std::fputs(k4::usage_text().c_str(), stdout);
    return 0;
  }
  if (parsed->version) {
    std::puts("k4 " K4_VERSION);
    return 0;
  }
  // The window runs in its module, which reads the command line itself;
  // without one, k4 goes on to say why once the files are checked.
  if (parsed->where == k4::Options::Where::Window) {
    if (const auto window_main = k4::find_window_module(window_not_loaded)) return window_main(argc, argv);
  }
  return k4::launch(*parsed, run);
}
