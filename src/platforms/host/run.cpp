#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "platforms/host/entry.h"
#include "platforms/driver/shown_name.h"
#include "platforms/driver/framebuffer.h"
#include "platforms/driver/gif_recorder.h"
#include "platforms/host/platform.h"
#include "platforms/host/safe_file.h"
#include "platforms/host/signals.h"

namespace k4 {

namespace {

// Restores the platform on every way out, also when a platform call throws.
struct Restorer {
  Platform& platform;
  ~Restorer() { platform.restore(); }
};

// --record: every presented frame, written to its file once, on the way
// out, as a screen dump is written.
class Recording {
 public:
  explicit Recording(std::string path) : path_(std::move(path)) {}

  void presented(const Screen& screen, Clock::time_point at) { recorder_.presented(render_frame(screen), at); }

  // Ends at `at` with `last` as the last frame; false (with a message)
  // when the file could not be written. Only the first call writes.
  bool finish(const Screen& last, Clock::time_point at) {
    if (finished_) return ok_;
    finished_ = true;
    recorder_.presented(render_frame(last), at);
    std::string why;
    const std::string gif = recorder_.finish(at, why);
    ok_ = !gif.empty() && write_dump(path_, gif, why);
    if (!ok_) std::fprintf(stderr, "k4: cannot write %s: %s\n", shown_name(path_).c_str(), why.c_str());
    if (!recorder_.stopped().empty())
      std::fprintf(stderr, "k4: the recording in %s stopped early: %s\n", shown_name(path_).c_str(),
                   recorder_.stopped().c_str());
    return ok_;
  }

 private:
  std::string path_;
  GifRecorder recorder_;
  bool finished_ = false;
  bool ok_ = false;
};

}  // namespace

void drive(Driver& driver, Platform& platform, const FrameWatcher& watch) {
  Restorer restorer{platform};
  for (;;) {
    platform.collect(driver);
    const Clock::time_point now = platform.now();
    const Step step = driver.step(now);
    if (step.present) {
      platform.present(View{driver.screen(), driver.focus_row(), driver.notice(), step.bell});
      if (watch) watch(driver.screen(), now);
    }
    if (step.exited) break;
    platform.wait(step);
  }
}

int run_on(Platform& platform, const Options& options, const ReadyHook& ready) {
  Machine machine;
  DriverSettings settings;
  settings.speed = options.speed;
  // The driver reads the platform's clock: a headless run, on virtual
  // time, then does the same work in every step on any machine.
  settings.clock = [&platform] { return platform.now(); };
  Driver driver(machine, settings);
  if (options.program) driver.type_first(options.program());
  if (options.keeper) driver.keep_with(options.keeper);
  std::optional<Recording> recording;
  if (!options.record.empty()) recording.emplace(options.record);
  // The way out: the last save, then the recording written. Only its first
  // call does anything (a later one says what it did); a way out that
  // skips the end of the run (the window's lost display) takes it there.
  // `how` is empty for the machine's own end (`end korvel`, the end of
  // piped input, the window closed) and says how k4 was ended otherwise:
  // then a store kept nowhere goes to a rescue file.
  std::optional<bool> left_well;
  const auto way_out = [&](const std::string& how, bool by_signal = false) {
    if (!left_well) {
      // A signal leaves as the machine's own end does, with the last save:
      // only a store kept nowhere makes it say more.
      if (options.keeper && !how.empty() && !by_signal) options.keeper->ended(how);
      if (options.rescuer && !how.empty()) options.rescuer->ended(how);
      bool saved = driver.finish();
      if (options.rescuer && !how.empty() && driver.store().line_count() > 0)
        saved = options.rescuer->rescue(driver.store(), RescueWhy::Ended) && saved;
      const bool recorded = !recording || recording->finish(machine.screen(), platform.now());
      left_well = saved && recorded;
    }
    return *left_well;
  };
  if (ready) ready(driver, [&] { way_out("the display was lost"); });
  FrameWatcher watch;
  if (recording)
    watch = [&recording, &driver](const Screen& screen, Clock::time_point at) {
      if (driver.started_up()) recording->presented(screen, at);
    };
  // A failure (out of memory, a platform's error) ends the run, never the
  // program: the store is kept on this way out as on every other.
  std::string failure;
  try {
    drive(driver, platform, watch);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an unknown failure";
  }
  std::string how;
  const int signo = failure.empty() ? termination_signal() : 0;
  if (!failure.empty())
    how = "ended by a failure";
  else if (signo)
    how = std::string("ended by ") + signal_name(signo);
  else
    how = platform.gone();
  const bool kept = way_out(how, signo != 0);
  if (!failure.empty()) {
    std::fprintf(stderr, "k4: %s\n", failure.c_str());
    return 1;
  }
  const bool dumped = write_screen_dumps(options, machine);
  return kept && dumped ? 0 : 1;
}

}  // namespace k4
