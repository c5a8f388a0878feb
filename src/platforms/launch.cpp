#include "platforms/launch.h"
#include "platforms/driver/shown_name.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platforms/driver/program_source.h"
#include "platforms/host/program_file_source.h"
#include "platforms/host/program_keeper.h"
#include "platforms/host/rescue_file.h"
#include "platforms/host/safe_file.h"

namespace k4 {

namespace {

// With --edit, a file that is not there yet is started empty.
bool to_be_loaded(const Options& options) {
  if (options.file.empty() || options.file == "-") return false;
  if (!options.edit) return true;
  WriteTarget target;
  std::string reason;
  return !find_target(options.file, target, reason) || target.exists;
}

bool dumps_writable(const Options& options) {
  std::string reason;
  for (const std::string* dump : {&options.screen_text, &options.screen_png, &options.record}) {
    if (dump->empty() || *dump == "-" || check_writable(*dump, FileUse::Dump, reason)) continue;
    std::fprintf(stderr, "k4: cannot write %s: %s\n", shown_name(*dump).c_str(), reason.c_str());
    return false;
  }
  return true;
}

// A link planted by another user on the way to any file k4 reads or
// writes: refused as a bad command line is.
bool links_refused(const Options& options) {
  for (const std::string* path :
       {&options.file, &options.save, &options.screen_text, &options.screen_png, &options.record}) {
    std::string reason;
    if (path->empty() || *path == "-" || !link_refused(*path, reason)) continue;
    std::fprintf(stderr, "k4: cannot use %s: %s\n", shown_name(*path).c_str(), reason.c_str());
    return true;
  }
  return false;
}

}  // namespace

int launch(Options options, PlatformEntry run) {
  // Every file is opened or checked before the console is touched, so that
  // a bad name costs nothing but a message.
  if (links_refused(options)) return 2;
  std::string error;
  std::shared_ptr<LoadReport> report;
  std::unique_ptr<KeySource> source;
  if (to_be_loaded(options)) {
    report = std::make_shared<LoadReport>(options.file);
    source = ProgramFileSource::open(options.file, report, error);
    if (!source) {
      std::fprintf(stderr, "k4: cannot read %s: %s\n", shown_name(options.file).c_str(), error.c_str());
      return 1;
    }
    options.program = [&source] { return std::move(source); };
  }
  std::unique_ptr<ProgramKeeper> keeper;
  if (!options.save.empty()) {
    long holder = 0;
    keeper = ProgramKeeper::open(options.save, report, error, holder);
    if (!keeper && holder > 0) {
      std::fprintf(stderr, "k4: %s is kept by another k4 (process %ld)\n", shown_name(options.save).c_str(), holder);
      return 1;
    }
    if (!keeper) {
      std::fprintf(stderr, "k4: cannot save to %s: %s\n", shown_name(options.save).c_str(), error.c_str());
      return 1;
    }
    std::fputs(keeper->start_messages().c_str(), stderr);
    options.keeper = keeper.get();
  } else if (report) {
    // FILE without --edit: what is changed goes to a rescue file, not lost.
    keeper = ProgramKeeper::rescue_only(report);
    options.keeper = keeper.get();
  } else {
    // No file at all: what was typed is kept only when k4 is ended from
    // outside (a hang-up, SIGTERM, the display lost, a failure).
    keeper = ProgramKeeper::rescue_only(nullptr);
    options.rescuer = keeper.get();
  }
  if (!dumps_writable(options)) return 1;

  // Said once the display is put back: what FILE lost, the backup, a save
  // that failed, where the program is kept.
  // The program itself may be in it, when it could be kept nowhere else:
  // written whole, or said to be cut. Nothing is kept after it, so the file
  // is let go of then (its lock removed): the window's lost display leaves
  // by _exit right after, past every destructor.
  options.say_at_exit = [&report, &keeper] {
    std::fflush(stderr);
    say(STDERR_FILENO, (report ? report->text() : std::string()) + (keeper ? keeper->messages() : std::string()));
    keeper.reset();
  };
  const int status = run(options);
  options.say_at_exit();
  return status;
}

}  // namespace k4
