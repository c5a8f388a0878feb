// --record through the real k4: the GIF of a headless run, decoded with
// giflib, against the run's own --screen-png, at two speeds and on every
// way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "k4_process.h"
#include "temp_folder.h"
#include "test_gif.h"
#include "test_picture.h"

namespace k4 {
namespace {

using testing::decode_gif;
using testing::read_bytes;
using testing::run_k4;

const std::string kBounce = std::string(K4_SOURCE_DIR) + "/examples/bounce.txt";

struct Recorded {
  testing::Gif gif;
  std::string bytes;
  testing::Picture last_screen;  // --screen-png of the same run
};

Recorded record_bounce(const testing::TempFolder& dir, const std::string& speed) {
  const std::string gif = dir / ("bounce-" + speed + ".gif"), png = dir / ("bounce-" + speed + ".png");
  const auto r = run_k4({"--headless", "--speed", speed, "--record", gif, "--screen-png", png, kBounce}, "run\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Recorded out{decode_gif(read_bytes(gif)), read_bytes(gif), testing::read_png_bytes(read_bytes(png))};
  EXPECT_EQ(out.gif.error, "");
  return out;
}

::testing::AssertionResult ends_with_screen(const Recorded& r) {
  if (r.gif.frames.empty()) return ::testing::AssertionFailure() << "no frames";
  if (r.last_screen.rgb.size() != 320u * 200u) return ::testing::AssertionFailure() << "no screen PNG";
  if (r.gif.width != 320 || r.gif.height != 200)
    return ::testing::AssertionFailure() << r.gif.width << "x" << r.gif.height;
  if (r.gif.rgb(r.gif.frames.size() - 1) != r.last_screen.rgb)
    return ::testing::AssertionFailure() << "the last frame is not the last screen";
  return ::testing::AssertionSuccess();
}

// Headless time is virtual: the same run makes the same file, and half the
// speed doubles every delay of the run while the frames stay the same.
TEST(Record, BounceDecodesToTheHeadlessScreenAtItsSpeed) {
  testing::TempFolder dir;
  const Recorded slow = record_bounce(dir, "20"), fast = record_bounce(dir, "40");
  EXPECT_TRUE(ends_with_screen(slow));
  EXPECT_TRUE(ends_with_screen(fast));
  EXPECT_EQ(record_bounce(dir, "40").bytes, fast.bytes) << "two runs made two files";
  ASSERT_EQ(slow.gif.frames.size(), fast.gif.frames.size());
  // Bounce's ball: 38 places, each drawn and then left grey.
  ASSERT_GT(fast.gif.frames.size(), 76u);
  for (std::size_t i = 0; i < fast.gif.frames.size(); ++i)
    EXPECT_EQ(slow.gif.frames[i].picture, fast.gif.frames[i].picture) << "frame " << i;
  // The recording opens on the title, not on the blank start-up pause, and
  // holds the end two seconds before it plays again; from the run's first
  // statement to its end, 20 a second take twice as long as 40.
  for (const Recorded* r : {&slow, &fast}) {
    const auto& first = r->gif.frames[0].picture;
    EXPECT_NE(std::count(first.begin(), first.end(), first[0]), static_cast<std::ptrdiff_t>(first.size()))
        << "the first frame is blank";
    EXPECT_GE(r->gif.frames.back().delay, 200);
  }
  EXPECT_EQ(slow.gif.frames[0].delay, fast.gif.frames[0].delay);
  int slow_run = 0, fast_run = 0;
  std::vector<int> ball;  // the delays of the ball's frames at 20 a second
  for (std::size_t i = 1; i + 1 < fast.gif.frames.size(); ++i) {
    slow_run += slow.gif.frames[i].delay;
    fast_run += fast.gif.frames[i].delay;
    if (fast.gif.frames[i].width == 7 && fast.gif.frames[i].height == 5) ball.push_back(slow.gif.frames[i].delay);
  }
  // 38 places, each drawn yellow and then grey (color and plot: two
  // statements, a tenth of a second), but the last, which the print after
  // it follows one statement later.
  std::vector<int> want(75, 10);
  want.back() = 5;
  EXPECT_EQ(ball, want);
  // The run's 159 statements, a twentieth or a fortieth of a second each.
  EXPECT_EQ(slow_run, 159 * 5);
  EXPECT_NEAR(fast_run, 159 * 2.5, 1);
}

// Busy screens: runs of plots scattered over the grid, a dozen or so new
// blocks in each frame. The recording stays exact (its last frame is the
// screen) and costs what changed, not the rectangle around it.
TEST(Record, ScatteredPlotsCostWhatChanged) {
  testing::TempFolder dir;
  std::string program = "0 gr\r";
  std::uint32_t seed = 31;
  for (int n = 1; n <= 1500; ++n) {
    seed = seed * 1103515245u + 12345u;
    if (n % 8 == 0)
      program += std::to_string(n) + " color=" + std::to_string(n / 8 % 15 + 1) + "\r";
    else
      program += std::to_string(n) + " plot(" + std::to_string((seed >> 8) % 40) + "," + std::to_string((seed >> 16) % 40) + ")\r";
  }
  const std::string gif = dir / "busy.gif", png = dir / "busy.png";
  const auto r = run_k4({"--headless", "--speed", "1000", "--record", gif, "--screen-png", png}, program + "run\rrun\r");
  ASSERT_EQ(r.status, 0) << r.err;
  const Recorded recorded{decode_gif(read_bytes(gif)), read_bytes(gif), testing::read_png_bytes(read_bytes(png))};
  ASSERT_EQ(recorded.gif.error, "");
  EXPECT_TRUE(ends_with_screen(recorded));
  // A frame a sixtieth of a second while the runs go on; each whole
  // rectangle would be some 5 KB.
  ASSERT_GT(recorded.gif.frames.size(), 100u);
  EXPECT_LT(recorded.bytes.size(), recorded.gif.frames.size() * 700) << recorded.bytes.size();
}

// SIGINT at the prompt, SIGTERM and SIGHUP end k4 as its own end does: the
// recording is a whole file whose last frame is the screen, written in one
// step (no temporary file left beside it).
TEST(Record, IsWrittenWholeOnEveryWayOut) {
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, 0}) {
    testing::TempFolder dir;
    const std::string gif = dir / "run.gif", png = dir / "run.png", kept = dir / "kept.txt";
    testing::Child k4({"--headless", "--record", gif, "--screen-png", png, "--save", kept});
    k4.type("10 print \"recorded\"\r20 gr\r");
    // Kept once the lines are in: k4 waits at the prompt from then on.
    ASSERT_TRUE(testing::eventually([&] { return !read_bytes(kept).empty(); })) << k4.err();
    if (signo != 0) {
      k4.signal(signo);
    } else {
      k4.close_input();
    }
    EXPECT_EQ(k4.wait(), 0) << signo << ": " << k4.err();
    const Recorded r{decode_gif(read_bytes(gif)), read_bytes(gif), testing::read_png_bytes(read_bytes(png))};
    EXPECT_EQ(r.gif.error, "") << signo;
    EXPECT_TRUE(r.gif.loops);
    EXPECT_TRUE(ends_with_screen(r)) << signo;
    EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"kept.txt", "run.gif", "run.png"}));
  }
}

// A run longer than a recording may be: the file holds its first half
// hour, whole, and k4 says so once it is done.
TEST(Record, EndsAtItsLongestAndSaysSo) {
  testing::TempFolder dir;
  std::string program;
  for (int n = 1; n <= 1900; ++n) program += std::to_string(n) + " print \"" + std::to_string(n) + "\"\r";
  const auto r = run_k4({"--headless", "--speed", "1", "--record", dir / "long.gif"}, program + "run\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "k4: the recording in " + dir / "long.gif" +
                       " stopped early: it reached 30 minutes, the longest a recording may be, and ends there\n");
  const auto gif = decode_gif(read_bytes(dir / "long.gif"));
  ASSERT_EQ(gif.error, "");
  EXPECT_EQ(gif.total_delay(), 30 * 60 * 100);
  EXPECT_GT(gif.frames.size(), 1700u);  // a line printed a second
}

// A recording that cannot be written at the end (here: past the limit on
// the size of the files k4 may write) leaves the old file as it was.
TEST(Record, AFileThatCannotBeWrittenIsLeftAsItWas) {
  testing::TempFolder dir;
  const std::string gif = dir / "run.gif";
  testing::write_bytes(gif, "old");
  testing::ChildSettings settings;
  settings.file_limit = 512;  // the start-up screen alone takes more
  testing::Child k4({"--headless", "--record", gif}, settings);
  k4.type("print \"x\"\r");
  k4.close_input();
  EXPECT_EQ(k4.wait(), 1);
  EXPECT_EQ(k4.err(), "k4: cannot write " + gif + ": File too large\n");
  EXPECT_EQ(read_bytes(gif), "old");
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"run.gif"});
}

TEST(Record, RefusesWhatItCannotWrite) {
  testing::TempFolder dir;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--record", "-"}, 2, "option --record needs a file name, not -"},
      {{"--record", dir / "a.gif", "--screen-png", dir / "a.gif"}, 2,
       "--screen-png and --record name the same file"},
      {{"--record", dir / "a.png"}, 2, "its file name must end in .gif, not " + dir / "a.png"},
      {{"--record=" + dir / "a.GIF.txt"}, 2, "must end in .gif"},
      {{"--record", dir.path()}, 1, "cannot write " + dir.path()},
      {{"--record", dir / "no/such/folder.gif"}, 1, "cannot write " + dir / "no/such/folder.gif"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_k4(args, "");
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace k4
