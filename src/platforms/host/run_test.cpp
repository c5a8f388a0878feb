#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platforms/driver/program_format.h"
#include "platforms/host/platform.h"

namespace k4 {
namespace {

// A console that types `typed` in, and once the machine has handled all of
// it and waits for more, fails (a call throws) or is taken away (gone()).
class EndingPlatform : public Platform {
 public:
  enum class End { Throws, Gone, Never };
  EndingPlatform(std::string typed, End end) : typed_(std::move(typed)), end_(end) {}

  Clock::time_point now() override { return now_; }
  void collect(InputSink& sink) override {
    if (!typed_.empty()) sink.piped(typed_);
    typed_.clear();
    if (gone_) sink.leave();
  }
  void wait(const Step& step) override {
    if (step.deadline != Clock::time_point::max()) {
      now_ = std::max(now_, step.deadline);
      return;
    }
    if (end_ == End::Throws) throw std::runtime_error("the console failed");
    if (end_ == End::Gone) gone_ = true;
    if (end_ == End::Never) throw std::logic_error("the machine should have ended by itself");
  }
  void present(const View&) override {}
  void restore() override { ++restored; }
  std::string gone() const override { return gone_ ? "the console was taken away" : ""; }

  int restored = 0;

 private:
  std::string typed_;
  End end_;
  bool gone_ = false;
  Clock::time_point now_{};
};

// What run_on asked of the keeper of a run without a file.
struct Rescuer : StoreKeeper {
  bool keep(const ProgramStore&) override { return true; }
  void not_kept(std::string_view) override {}
  bool rescue(const ProgramStore& store, RescueWhy why) override {
    rescued.push_back(program_text(store));
    EXPECT_EQ(why, RescueWhy::Ended);
    return true;
  }
  void ended(std::string_view how_ended) override { how = how_ended; }

  std::vector<std::string> rescued;
  std::string how;
};

// A run with no file: an ending from outside puts what the store holds in
// a rescue file, once; the machine's own end and an empty store keep
// nothing.
TEST(RunOn, AnEndingFromOutsideRescuesAStoreKeptNowhere) {
  using End = EndingPlatform::End;
  struct Case {
    const char* typed;
    End end;
    int status;
    const char* how;
    std::vector<std::string> rescued;
  };
  const std::vector<Case> cases = {
      {"10 print 1\r", End::Throws, 1, "ended by a failure", {"10 print 1\n"}},
      {"10 print 1\r", End::Gone, 0, "the console was taken away", {"10 print 1\n"}},
      {"10 print 1\rnew\r", End::Throws, 1, "ended by a failure", {}},
      {"10 print 1\rend korvel\r", End::Never, 0, "", {}},
  };
  for (const Case& c : cases) {
    EndingPlatform platform(c.typed, c.end);
    Rescuer rescuer;
    Options options;
    options.rescuer = &rescuer;
    EXPECT_EQ(run_on(platform, options), c.status) << c.typed;
    EXPECT_EQ(platform.restored, 1) << c.typed;
    EXPECT_EQ(rescuer.how, c.how) << c.typed;
    EXPECT_EQ(rescuer.rescued, c.rescued) << c.typed;
  }
}

}  // namespace
}  // namespace k4
