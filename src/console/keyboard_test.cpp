/*
 * Exercises the key queue, the filter of extended codes, the pause and the redirected input reader
 * through their public calls. Each test builds fresh objects, so no state passes from one case to
 * the next.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace k4 {
namespace {

TEST(KeyQueue, KeysComeOutInOrderAndEmptyWhenNone) {
  KeyQueue q;
  EXPECT_TRUE(q.poll_key().empty());
  q.push(Key::character('a'));
  q.push(Key::extended(72));
  EXPECT_EQ(q.poll_key().text(), "a");
  // The explicit length keeps the leading zero byte, which would otherwise end the literal;
  // extended code 72 is the letter H.
  EXPECT_EQ(q.poll_key().text(), std::string("\0H", 2));
  EXPECT_TRUE(q.poll_key().empty());
}

TEST(KeyQueue, HoldsThousandsOfKeysThenRefuses) {
  KeyQueue q;
  // The codes repeat every 256 keys, so a key lost or out of place shows up as a mismatch when
  // they are read back.
  for (std::size_t i = 0; i < KeyQueue::kCapacity; ++i)
    ASSERT_TRUE(q.push(Key::character(static_cast<std::uint8_t>(i))));
  EXPECT_GE(KeyQueue::kCapacity, 4096u);
  EXPECT_FALSE(q.push(Key::character('x')));
  EXPECT_EQ(q.room(), 0u);
  for (std::size_t i = 0; i < KeyQueue::kCapacity; ++i)
    ASSERT_TRUE(q.poll_key().is_character(static_cast<std::uint8_t>(i)));
  EXPECT_TRUE(q.empty());
}

TEST(Keys, DeliveredExtendedCodes) {
  std::vector<int> delivered;
  for (int c = 0; c < 256; ++c)
    if (is_delivered_extended(static_cast<std::uint8_t>(c))) delivered.push_back(c);
  // The single codes come first and the ranges after them, so the list must be sorted to match the
  // ascending scan.
  std::vector<int> expected = {3, 15, 75, 77};
  for (int c = 16; c <= 25; ++c) expected.push_back(c);
  for (int c = 30; c <= 38; ++c) expected.push_back(c);
  for (int c = 44; c <= 50; ++c) expected.push_back(c);
  for (int c = 59; c <= 68; ++c) expected.push_back(c);
  for (int c = 71; c <= 73; ++c) expected.push_back(c);
  for (int c = 79; c <= 140; ++c) expected.push_back(c);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(delivered, expected);
}

TEST(Pause, LimitInTicks) {
  struct Case {
    int seconds;
    int ticks;  // -1: no limit
  } cases[] = {{1, 18}, {3, 55}, {5, 91}, {2, 36}, {4, 73}, {0, -1}, {-1, -1}, {131072, -1}};
  for (const Case& c : cases) {
    Pause p;
    p.start(c.seconds);
    int ticks = 0;
    // The bound ends the loop for a pause without limit. It lies above the longest limited one,
    // 131071 seconds, which takes 2359278 + 26214 = 2385492 ticks.
    while (p.active() && ticks < 3'000'000) {
      p.tick();
      ++ticks;
    }
    EXPECT_EQ(p.active() ? -1 : ticks, c.ticks) << c.seconds;
  }
}

TEST(Pause, KeyDownEndsIt) {
  Pause p;
  p.start(1);
  p.tick();
  p.key_down();
  EXPECT_FALSE(p.active());
}

TEST(RedirectedInput, LineEnds) {
  struct Case {
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"ab\r\ncd\n", "ab\rcd\r"},
      {"a\n\nb", "a\r\rb"},
      {"a\r\rb", "a\r\rb"},
      {"a\n\r\nb", "a\r\rb"},
      {std::string("\0\x7f\xff\t", 4), std::string("\0\x7f\xff\t", 4)},
  };
  for (const Case& c : cases) {
    RedirectedInput in;
    // In "a\n\r\nb" the first LF is an Enter, the CR another, and the LF after it gives no key,
    // hence two.
    std::string keys;
    for (char b : c.bytes)
      if (auto k = in.feed(static_cast<std::uint8_t>(b))) keys += k->text();
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace k4
