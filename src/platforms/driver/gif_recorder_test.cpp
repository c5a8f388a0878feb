// The recorder's GIF files, decoded with giflib: the pictures, rectangles
// and delays it writes for the frames it is shown.
#include "platforms/driver/gif_recorder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "test_gif.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::decode_gif;

const Clock::time_point t0 = Clock::time_point{} + 1h;

Pixels with_box(Pixels frame, int left, int top, int width, int height, std::uint8_t colour) {
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) frame[static_cast<std::size_t>(y * kPixelWidth + x)] = colour;
  return frame;
}

std::vector<std::uint8_t> pixels(const Pixels& frame) { return {frame.begin(), frame.end()}; }

testing::Gif finished(GifRecorder& recorder, Clock::time_point at) {
  std::string error;
  const std::string bytes = recorder.finish(at, error);
  EXPECT_FALSE(bytes.empty()) << error;
  auto gif = decode_gif(bytes);
  EXPECT_EQ(gif.error, "");
  return gif;
}

TEST(GifRecorder, WritesEachChangeAsItsRectangleInTheMachinesPalette) {
  const Pixels a = with_box(Pixels{}, 0, 0, 320, 8, 1);
  const Pixels b = with_box(a, 10, 20, 3, 6, 14);
  const Pixels c = with_box(b, 319, 199, 1, 1, 15);
  GifRecorder recorder;
  recorder.presented(a, t0);
  recorder.presented(b, t0 + 100ms);
  recorder.presented(c, t0 + 250ms);
  const auto gif = finished(recorder, t0 + 1s);
  EXPECT_EQ(gif.width, 320);
  EXPECT_EQ(gif.height, 200);
  EXPECT_EQ(gif.palette, std::vector<std::uint32_t>(kPalette.begin(), kPalette.end()));
  EXPECT_TRUE(gif.loops);
  ASSERT_EQ(gif.frames.size(), 3u);
  struct Want {
    int left, top, width, height, delay;
    const Pixels& picture;
  };
  const Want want[] = {{0, 0, 320, 200, 10, a}, {10, 20, 3, 6, 15, b}, {319, 199, 1, 1, GifRecorder::kLastHold, c}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = gif.frames[i];
    EXPECT_EQ(f.left, want[i].left) << i;
    EXPECT_EQ(f.top, want[i].top) << i;
    EXPECT_EQ(f.width, want[i].width) << i;
    EXPECT_EQ(f.height, want[i].height) << i;
    EXPECT_EQ(f.delay, want[i].delay) << i;
    EXPECT_EQ(f.disposal, DISPOSE_DO_NOT) << i;
    EXPECT_EQ(f.picture, pixels(want[i].picture)) << i;
  }
  EXPECT_EQ(gif.frames[0].transparent, -1);
}

// Busy screens: a dozen blocks changed far apart in each frame. What is
// left as it was inside a frame's rectangle costs next to nothing, and
// every frame, drawn over the ones before, is the picture that was shown:
// also where a block's colour is the one under it, where the changes use
// all sixteen colours (nothing is free to mark what was left), and where
// a change is put back.
TEST(GifRecorder, BusyScreensCostWhatChangedAndComposeExactly) {
  std::mt19937 random(11);
  const auto block = [&random](Pixels frame, int colour) {
    return with_box(frame, static_cast<int>(random() % 46) * 7, static_cast<int>(random() % 40) * 5, 7, 5,
                    static_cast<std::uint8_t>(colour));
  };
  std::vector<Pixels> shown(1, with_box(Pixels{}, 0, 0, 320, 100, 6));
  for (int i = 1; i < 300; ++i) {
    Pixels next = shown.back();
    if (i % 50 == 7) {
      for (int colour = 0; colour < 16; ++colour) next = block(next, colour);
    } else if (i % 50 == 8) {
      next = shown[shown.size() - 2];
    } else {
      const int colour = static_cast<int>(random() % 16);
      for (int n = 0; n < 12; ++n) next = block(next, n % 3 == 0 ? 6 : colour);
    }
    shown.push_back(next);
  }
  GifRecorder recorder;
  for (std::size_t i = 0; i < shown.size(); ++i) recorder.presented(shown[i], t0 + i * 20ms);
  std::string error;
  const std::string bytes = recorder.finish(t0 + 10s, error);
  const auto gif = decode_gif(bytes);
  ASSERT_EQ(gif.error, "");
  ASSERT_EQ(gif.frames.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(gif.frames[i].picture, pixels(shown[i])) << i;
  // Each frame's rectangle is nearly the whole screen: written out whole,
  // that is about 5 KB a frame; left as it was, it is a few hundred bytes.
  EXPECT_LT(bytes.size(), 300u * 700u);
}

// What a player cannot show adds no frame: a repeat, or a picture replaced
// within two centiseconds (players show shorter delays as ten).
TEST(GifRecorder, GivesTheTimeOfWhatCannotBeSeenToAFrameBefore) {
  const Pixels a{}, b = with_box(a, 5, 5, 2, 2, 4), c = with_box(a, 100, 50, 1, 1, 9);
  {
    GifRecorder recorder;
    recorder.presented(a, t0);
    recorder.presented(a, t0 + 50ms);   // no change
    recorder.presented(b, t0 + 100ms);
    recorder.presented(c, t0 + 105ms);  // b was there for half a centisecond
    const auto gif = finished(recorder, t0 + 300ms);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[0].delay, 10);
    EXPECT_EQ(gif.frames[1].delay, GifRecorder::kLastHold);
    EXPECT_EQ(gif.frames[1].picture, pixels(c));
  }
  {
    // b is gone again before it could be seen: a frame that changes nothing.
    GifRecorder recorder;
    recorder.presented(a, t0);
    recorder.presented(b, t0 + 100ms);
    recorder.presented(a, t0 + 110ms);
    const auto gif = finished(recorder, t0 + 500ms);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[1].picture, pixels(a));
    EXPECT_EQ(gif.frames[0].delay, 10);
    EXPECT_EQ(gif.total_delay(), 10 + GifRecorder::kLastHold);
  }
}

// Delays are rounded from the start, so that their sum is the time of the
// run whatever the frame rate; the last picture is held before the file
// plays again, also when it came at the very end, and longer when it was
// shown longer.
TEST(GifRecorder, DelaysAddUpToTheRunsTime) {
  GifRecorder recorder;
  for (int i = 0; i < 100; ++i)
    recorder.presented(with_box(Pixels{}, i, 0, 1, 1, 15), t0 + i * 25ms);  // 2.5 cs apart
  const auto gif = finished(recorder, t0 + 99 * 25ms);
  ASSERT_EQ(gif.frames.size(), 100u);
  for (std::size_t i = 0; i + 1 < gif.frames.size(); ++i) {
    EXPECT_GE(gif.frames[i].delay, 2) << i;
    EXPECT_LE(gif.frames[i].delay, 3) << i;
  }
  EXPECT_EQ(gif.total_delay() - gif.frames.back().delay, 248);  // 99 x 2.5, rounded
  EXPECT_EQ(gif.frames.back().delay, GifRecorder::kLastHold);
  GifRecorder longer;
  longer.presented(Pixels{}, t0);
  longer.presented(with_box(Pixels{}, 0, 0, 1, 1, 15), t0 + 1s);
  EXPECT_EQ(finished(longer, t0 + 4s).frames.back().delay, 300);
}

TEST(GifRecorder, HoldsAPictureLongerThanOneFrameCanSay) {
  const Pixels a{}, b = with_box(a, 0, 0, 8, 8, 2);
  GifRecorder recorder;
  recorder.presented(a, t0);
  recorder.presented(b, t0 + 700s);
  const auto gif = finished(recorder, t0 + 701s);
  ASSERT_EQ(gif.frames.size(), 3u);
  EXPECT_EQ(gif.frames[0].delay, 65535);
  EXPECT_EQ(gif.frames[1].delay, 70000 - 65535);
  EXPECT_EQ(gif.frames[1].picture, pixels(a));
  EXPECT_EQ(gif.frames[2].picture, pixels(b));
  EXPECT_EQ(gif.total_delay(), 70000 + GifRecorder::kLastHold);
}

// At a bound the recording ends: what it holds is a whole, playable file,
// the frames up to there, and the recorder says why it stopped.
TEST(GifRecorder, EndsAtItsBoundsWithAReason) {
  std::mt19937 random(7);
  std::vector<Pixels> noise(40);
  for (auto& frame : noise)
    for (auto& p : frame) p = static_cast<std::uint8_t>(random() % 16);
  {
    GifRecorder recorder(GifLimits{200'000, std::chrono::minutes(30)});
    for (std::size_t i = 0; i < noise.size(); ++i) recorder.presented(noise[i], t0 + i * 100ms);
    EXPECT_NE(recorder.stopped().find("the most a recording may hold"), std::string::npos) << recorder.stopped();
    std::string error;
    const std::string bytes = recorder.finish(t0 + 10s, error);
    EXPECT_LE(bytes.size(), 200'000u);
    const auto gif = decode_gif(bytes);
    ASSERT_EQ(gif.error, "");
    ASSERT_GT(gif.frames.size(), 2u);
    ASSERT_LT(gif.frames.size(), noise.size());
    for (std::size_t i = 0; i < gif.frames.size(); ++i) {
      EXPECT_EQ(gif.frames[i].picture, pixels(noise[i])) << i;
      EXPECT_EQ(gif.frames[i].delay, 10) << i;
    }
  }
  for (const bool more_frames : {true, false}) {
    GifRecorder recorder(GifLimits{std::size_t{1} << 20, 2s});
    recorder.presented(noise[0], t0);
    recorder.presented(noise[1], t0 + 1500ms);
    if (more_frames) recorder.presented(noise[2], t0 + 3s);
    const auto gif = finished(recorder, t0 + 10s);
    EXPECT_EQ(gif.total_delay(), 200) << more_frames;
    EXPECT_EQ(gif.frames.size(), 2u) << more_frames;
    EXPECT_EQ(recorder.stopped(), "it reached 2 seconds, the longest a recording may be, and ends there");
  }
}

TEST(GifRecorder, NothingShownIsNoFile) {
  GifRecorder recorder;
  std::string error;
  EXPECT_EQ(recorder.finish(t0, error), "");
  EXPECT_EQ(error, "no frame was shown");
}

}  // namespace
}  // namespace k4
