// k4: reads the command line, opens the program file and the file that
// keeps the store, and hands over to the platform.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platforms/host/entry.h"
#include "platforms/host/program_keeper.h"
#include "platforms/host/program_file_source.h"
#include "platforms/host/safe_file.h"

#ifndef K4_VERSION
#define K4_VERSION "1.0"
#endif

namespace {

// With --edit, a file that is not there yet is started empty.
bool to_be_loaded(const k4::Options& options) {
  if (options.file.empty() || options.file == "-") return false;
  if (!options.edit) return true;
  k4::WriteTarget target;
  std::string reason;
  return !k4::find_target(options.file, target, reason) || target.exists;
}

bool dumps_writable(const k4::Options& options) {
  std::string reason;
  for (const std::string* dump : {&options.screen_text, &options.screen_png, &options.record}) {
    if (dump->empty() || *dump == "-" || k4::check_writable(*dump, k4::FileUse::Dump, reason)) continue;
    std::fprintf(stderr, "k4: cannot write %s: %s\n", dump->c_str(), reason.c_str());
    return false;
  }
  return true;
}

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

int run(const k4::Options& options) {
  switch (options.where) {
    case k4::Options::Where::Headless:
      return k4::run_headless(options);
    case k4::Options::Where::Window:
      return k4::run_window(options);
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
  // Every file is opened or checked before the console is touched, so that
  // a bad name costs nothing but a message.
  k4::Options options = *parsed;
  std::shared_ptr<k4::LoadReport> report;
  std::unique_ptr<k4::KeySource> source;
  if (to_be_loaded(options)) {
    report = std::make_shared<k4::LoadReport>(options.file);
    source = k4::ProgramFileSource::open(options.file, report, error);
    if (!source) {
      std::fprintf(stderr, "k4: cannot read %s: %s\n", options.file.c_str(), error.c_str());
      return 1;
    }
    options.program = [&source] { return std::move(source); };
  }
  std::unique_ptr<k4::ProgramKeeper> keeper;
  if (!options.save.empty()) {
    long holder = 0;
    keeper = k4::ProgramKeeper::open(options.save, report, error, holder);
    if (!keeper && holder > 0) {
      std::fprintf(stderr, "k4: %s is kept by another k4 (process %ld)\n", options.save.c_str(), holder);
      return 1;
    }
    if (!keeper) {
      std::fprintf(stderr, "k4: cannot save to %s: %s\n", options.save.c_str(), error.c_str());
      return 1;
    }
    std::fputs(keeper->start_messages().c_str(), stderr);
  } else if (report) {
    // FILE without --edit: what is changed goes to a rescue file, not lost.
    keeper = k4::ProgramKeeper::rescue_only(report);
  }
  options.keeper = keeper.get();
  if (!dumps_writable(options)) return 1;

  // Said once the display is put back: what FILE lost, the backup, a save
  // that failed, where the program is kept.
  options.say_at_exit = [&report, &keeper] {
    if (report) std::fputs(report->text().c_str(), stderr);
    if (keeper) std::fputs(keeper->messages().c_str(), stderr);
  };
  const int status = run(options);
  options.say_at_exit();
  return status;
}
