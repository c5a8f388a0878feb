// --speed slows a run to a pace a person can watch; the screens it leaves
// are the same at any speed.
#include <gtest/gtest.h>

#include <chrono>

#include "k4_process.h"

namespace k4 {
namespace {

using testing::run_k4;

TEST(Speed, HeadlessScreensAreTheSameAtAnySpeed) {
  const std::string program =
      "10 print \"one\"\r20 gr\r30 color=9\r40 plot(3,3)\r50 print \"two\"\rrun\rtext\rlist\r";
  const auto full = run_k4({"--headless", "--screen-text", "-"}, program);
  ASSERT_EQ(full.status, 0) << full.err;
  for (const char* speed : {"1", "7", "1000"}) {
    const auto start = std::chrono::steady_clock::now();
    const auto paced = run_k4({"--headless", "--speed", speed, "--screen-text", "-"}, program);
    EXPECT_EQ(paced.status, 0) << paced.err;
    EXPECT_EQ(paced.out, full.out) << "--speed " << speed;
    // Headless time is virtual: pacing costs no wall time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(Speed, NeedsAPositiveWholeNumber) {
  for (const char* bad : {"0", "-3", "fast", "1.5", ""}) {
    const auto r = run_k4({"--headless", "--speed", bad}, "");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--speed"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace k4
