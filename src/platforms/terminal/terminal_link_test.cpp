// The real k4 behind a simulated link (tests/slow_link.h): a slow link
// that buffers like ssh gets the newest frame, never a backlog; the shell
// that started k4 reads nothing of its answers or key releases; answers
// that trickle in are never typed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "slow_link.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::SlowLink;

// Behind a 125 KB/s link (sixel) and a 12 KB/s one (cells), during
// full-speed scrolling: at most one frame is in flight, so what the link
// holds when Ctrl+C is typed goes through within a second.
TEST(TerminalLink, ASlowLinkHoldsNoBacklog) {
  struct Case {
    const char* name;
    testing::FarTerminal far;
    double rate;
  } cases[] = {
      {"sixel at 125 KB/s", testing::sixel_terminal(), 125000},
      {"cells at 12 KB/s", testing::cells_terminal(), 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLink link(c.far, c.rate, 20ms);
    ASSERT_TRUE(link.started());
    // Scrolling for as long as the link takes three seconds' worth.
    const testing::ScrollFigures f = testing::scroll_then_stop(link, c.rate, 3);
    EXPECT_GE(f.most_queued, 0) << "the answers came, and it scrolled";
    EXPECT_LT(f.most_queued, c.rate) << "bytes in the link at most, while scrolling";
    EXPECT_GE(f.lag_seconds, 0) << "it stopped";
    link.type("end korvel\r");
    EXPECT_EQ(link.shell_read(), "");
    EXPECT_EQ(link.k4_status(), 0);
  }
}

// Over a 300 ms link, the shell that started k4 reads nothing after it:
// not the release of the Enter that ended it (kitty reports it while it
// has not yet taken k4's leaving bytes), not the start-up answers of a k4
// that ended before they came back.
TEST(TerminalLink, TheShellReadsNothingAfterK4) {
  struct Case {
    const char* name;
    testing::FarTerminal far;
    std::chrono::milliseconds delay;  // each way
    bool at_once;                     // typed before any answer is back
  } cases[] = {
      {"kitty, Enter held 120 ms", testing::kitty_terminal(), 150ms, false},
      {"xterm, typed at once", testing::cells_terminal(), 600ms, true},
      {"kitty, typed at once", testing::kitty_terminal(), 600ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowLink link(c.far, 0, c.delay);
    ASSERT_TRUE(link.started());
    if (c.at_once) {
      link.type("end korvel\r");
    } else {
      ASSERT_TRUE(link.wait_received("\x1b[>31u")) << "the keyboard protocol taken";
      ASSERT_TRUE(link.wait_until_k4_idle());
      link.type("end korvel");
      link.press_enter(120ms);
    }
    EXPECT_EQ(link.shell_read(), "");
    EXPECT_EQ(link.k4_status(), 0);
  }
}

// Answers whose bytes come 50 ms and 200 ms apart (a slow serial line) are
// never typed: a line typed after them is kept as typed, and the picture
// comes.
TEST(TerminalLink, AnswersThatTrickleInAreNeverTyped) {
  for (const auto gap : {50ms, 200ms}) {
    SCOPED_TRACE(gap.count());
    testing::FarTerminal far = testing::kitty_terminal();
    far.byte_gap = gap;
    const std::string screen = ::testing::TempDir() + "trickle.txt";
    SlowLink link(far, 0, 1ms, {"--screen-text", screen});
    ASSERT_TRUE(link.started());
    link.type("10 print \"ab\"\r");
    ASSERT_TRUE(link.wait_received("\x1b_Ga=")) << "the picture, once the answers are in";
    ASSERT_TRUE(link.wait_until_k4_idle());
    link.type("list\r");
    ASSERT_TRUE(link.wait_until_k4_idle());
    link.type("end korvel\r");
    EXPECT_EQ(link.shell_read(), "");
    EXPECT_EQ(link.k4_status(), 0);
    const std::string text = testing::read_file(screen);
    EXPECT_NE(text.find("]10 print \"ab\""), std::string::npos) << text;
    EXPECT_NE(text.find(" 10   print \"ab\""), std::string::npos) << "listed:\n" << text;
    EXPECT_EQ(text.find("Syntax"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace k4
