// k4: picks the platform from the command line and hands over.
#include <cstdio>
#include <string>
#include <vector>

#include "platforms/common/entry.h"
#include "platforms/common/program_file.h"
#include "platforms/common/safe_file.h"

#ifndef K4_VERSION
#define K4_VERSION "1.0"
#endif

namespace {

// Every file k4 will write is checked before anything is typed or drawn,
// so that a bad name costs nothing but a message.
bool outputs_writable(const k4::Options& options) {
  std::string reason;
  if (!options.save.empty() && !k4::check_writable(options.save, k4::FileUse::Program, reason)) {
    std::fprintf(stderr, "k4: cannot save to %s: %s\n", options.save.c_str(), reason.c_str());
    return false;
  }
  for (const std::string* dump : {&options.screen_text, &options.screen_png}) {
    if (dump->empty() || *dump == "-" || k4::check_writable(*dump, k4::FileUse::Dump, reason)) continue;
    std::fprintf(stderr, "k4: cannot write %s: %s\n", dump->c_str(), reason.c_str());
    return false;
  }
  return true;
}

// With --edit, a file that is not there yet is started empty.
bool to_be_loaded(const k4::Options& options) {
  if (options.file.empty() || options.file == "-") return false;
  if (!options.edit) return true;
  k4::WriteTarget target;
  std::string reason;
  return !k4::find_target(options.file, target, reason) || target.exists;
}

}  // namespace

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
  if (!outputs_writable(*options)) return 1;
  k4::Options run = *options;
  if (to_be_loaded(run) && !k4::read_whole_file(run.file, run.script, error)) {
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
