// The k4 binary in a pseudo-terminal that answers its questions like
// kitty, like xterm as a VT340, or not at all: k4 draws with the kitty
// protocol, with sixel, or with cells, and leaves as always. Asked for a
// mode, or inside tmux, it asks nothing.
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "k4_process.h"
#include "platforms/terminal/graphics_probe.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kQueryEnd = "\x1b[c";
// The graphics questions begin with the kitty query; the device
// attributes alone are asked of every terminal.
constexpr const char* kGraphicsQuery = "\x1b_Gi=31";
constexpr const char* kKittyImage = "\x1b_Ga=T,f=100";
constexpr const char* kSixel = "\x1bP0;1;0q";

class K4InPty {
 public:
  // k4 with `args` and `env` ("NAME=value"; "NAME" unsets) in a 100x30
  // terminal of 10x20-pixel cells, which says its pixel size or not.
  K4InPty(const std::vector<std::string>& args, const std::vector<std::string>& env, bool pixels,
          const std::string& typed_ahead = "") {
    struct winsize ws {};
    ws.ws_row = 30;
    ws.ws_col = 100;
    if (pixels) {
      ws.ws_xpixel = 1000;
      ws.ws_ypixel = 600;
    }
    std::vector<std::string> all_env = {"TMUX", "STY", "K4_GRAPHICS", "COLORTERM"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    pid_ = testing::start_k4_in_pty(args, ws, all_env, master_, typed_ahead);
  }
  ~K4InPty() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads what k4 writes until `text` has come (true) or 10 s have passed.
  bool read_until(const std::string& text) {
    const auto give_up = Clock::now() + 10s;
    while (out_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
      if (left <= 0) return false;
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[65536];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      out_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The terminal takes `rows` x `columns` cells of 10x20 pixels.
  void resize(int rows, int columns) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_xpixel = static_cast<unsigned short>(columns * 10);
    ws.ws_ypixel = static_cast<unsigned short>(rows * 20);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }
  // What came after `from` (an offset into out()).
  std::string since(std::size_t from) const { return out_.substr(std::min(from, out_.size())); }
  void write(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Exit status once it has ended, with all it wrote read.
  int wait() {
    int status = 0;
    const auto give_up = Clock::now() + 20s;
    for (;;) {
      // A terminal whose k4 has closed it reads as ended at once: the wait
      // is by the clock, not by the number of reads.
      if (!drain(10)) std::this_thread::sleep_for(1ms);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (Clock::now() > give_up) return -1;
    }
    pid_ = -1;
    while (drain(50)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& out() const { return out_; }

 private:
  // Reads what has come within `ms`; false when nothing has.
  bool drain(int ms) {
    struct pollfd p {master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
};

struct Case {
  const char* name;
  std::vector<std::string> args, env;
  bool pixels;
  const char* answer;  // nullptr: the terminal is not asked; "": it says nothing
  const char* drawn;   // what the first frame must hold
};

const Case kCases[] = {
    {"kitty", {}, {}, true, "\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t\x1b[4;600;1000t\x1b[?62;c", kKittyImage},
    {"kitty telling no pixel size to the kernel", {}, {}, false,
     "\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t\x1b[4;600;1000t\x1b[?62;c", kKittyImage},
    {"xterm as a VT340", {}, {}, true, "\x1b[?2;0;1000;600S\x1b[?63;1;2;4;6;9;15;16;22;28c", kSixel},
    {"a terminal without images", {}, {}, true, "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", "Korvel"},
    {"a silent terminal", {}, {}, true, "", "Korvel"},
    {"sixel asked for", {"--graphics=sixel"}, {}, true, nullptr, kSixel},
    {"kitty asked for by K4_GRAPHICS", {}, {"K4_GRAPHICS=kitty"}, true, nullptr, kKittyImage},
    {"cells asked for", {"--graphics", "cells"}, {"K4_GRAPHICS=kitty"}, true, nullptr, "Korvel"},
    {"inside tmux", {}, {"TMUX=/tmp/tmux-0/default,1,0"}, true, nullptr, "Korvel"},
};

TEST(TerminalGraphics, K4AsksTheTerminal) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    K4InPty k4(c.args, c.env, c.pixels);
    if (c.answer) {
      ASSERT_TRUE(k4.read_until(kQueryEnd)) << k4.out();
      const auto asked = Clock::now();
      if (*c.answer) k4.write(c.answer);
      ASSERT_TRUE(k4.read_until(c.drawn)) << k4.out();
      // A silent terminal holds k4 up by the probe's timeout, not more.
      if (!*c.answer) {
        EXPECT_LT(Clock::now() - asked, 10s);
      }
    } else {
      ASSERT_TRUE(k4.read_until(c.drawn)) << k4.out();
      EXPECT_EQ(k4.out().find(kGraphicsQuery), std::string::npos) << "asked all the same";
    }
    const bool kitty = std::string(c.drawn) == kKittyImage;
    k4.write("end korvel\r");
    EXPECT_EQ(k4.wait(), 0);
    const std::size_t removed = k4.out().rfind("\x1b_Ga=d,d=I,i=19252,q=2\x1b\\");
    if (kitty) {
      ASSERT_NE(removed, std::string::npos) << "the image taken away at exit";
      EXPECT_LT(removed, k4.out().rfind("\x1b[?1049l"));
    }
  }
}

// Keys typed while k4 waits for the answers reach the prompt.
TEST(TerminalGraphics, KeysTypedDuringTheQuestionsAreKept) {
  K4InPty k4({"--screen-text", "-"}, {}, true);
  ASSERT_TRUE(k4.read_until(kQueryEnd));
  k4.write("print 7\r");
  k4.write("\x1b[?63;1;4c");
  ASSERT_TRUE(k4.read_until(kSixel));
  k4.write("end korvel\r");
  EXPECT_EQ(k4.wait(), 0);
  const std::string dump = k4.out().substr(k4.out().rfind("\x1b[?1049l"));
  EXPECT_NE(dump.find("]print 7"), std::string::npos) << dump;
  EXPECT_LT(dump.find("]print 7"), dump.find("]end korvel")) << dump;
}

constexpr const char* kKittyAnswer = "\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t\x1b[4;600;1000t\x1b[?62;c";

// The screen k4 dumps at exit, after the terminal was given back.
std::string dump_of(const K4InPty& k4) { return k4.out().substr(k4.out().rfind("\x1b[?1049l")); }

// Answers that come late, over a slow link, however late: k4 has drawn
// cells meanwhile, switches to the picture when they come, and never
// types them into the line; keys typed while it waited are kept.
TEST(TerminalGraphics, LateAnswersBringThePicture) {
  for (const auto delay : {400ms, 5000ms}) {
    SCOPED_TRACE(delay.count());
    K4InPty k4({"--screen-text", "-"}, {}, true);
    ASSERT_TRUE(k4.read_until(kQueryEnd)) << k4.out();
    ASSERT_TRUE(k4.read_until("Korvel")) << "cells while the answers are awaited";
    k4.write("print 7\r");
    std::this_thread::sleep_for(delay);  // the link's delay
    const std::size_t before = k4.out().size();
    k4.write(kKittyAnswer);
    ASSERT_TRUE(k4.read_until(kKittyImage)) << k4.since(before);
    k4.write("end korvel\r");
    EXPECT_EQ(k4.wait(), 0);
    const std::string dump = dump_of(k4);
    EXPECT_NE(dump.find("]print 7"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Syntax"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Gi=31"), std::string::npos) << dump;
  }
}

// A terminal that has answered by the time k4 looks (here: before k4 even
// started) gets the picture as the very first frame, no cells before it.
TEST(TerminalGraphics, AnAnswerAtOnceMakesThePictureTheFirstFrame) {
  K4InPty k4({}, {}, true, kKittyAnswer);
  ASSERT_TRUE(k4.read_until(kKittyImage)) << k4.out();
  EXPECT_EQ(k4.out().find("Korvel"), std::string::npos) << "drawn in cells first";
  k4.write("end korvel\r");
  EXPECT_EQ(k4.wait(), 0);
}

// A terminal whose largest sixel image follows its window: grown, it is
// asked again and the picture grows with it.
TEST(TerminalGraphics, AResizeAsksTheSixelLimitAgain) {
  K4InPty k4({}, {}, true);
  ASSERT_TRUE(k4.read_until(kQueryEnd));
  k4.write("\x1b[?2;0;480;312S\x1b[?63;1;2;4;6;9;15;16;22;28c");
  ASSERT_TRUE(k4.read_until("\x1bP0;1;0q\"1;1;320;")) << "1x in a 480x312 limit";
  const std::size_t before = k4.out().size();
  k4.resize(50, 150);
  ASSERT_TRUE(k4.read_until(sixel_limit_query())) << k4.since(before);
  // The answer to the last frame's question first, in order.
  k4.write("\x1b[?63;1;2;4;6;9;15;16;22;28c\x1b[?2;0;1500;1000S\x1b[?63;1;2;4;6;9;15;16;22;28c");
  ASSERT_TRUE(k4.read_until("\x1bP0;1;0q\"1;1;1280;")) << "4x in the grown limit";
  k4.write("end korvel\r");
  EXPECT_EQ(k4.wait(), 0);
}

// Lines typed before k4 took the terminal, in its normal modes (where an
// Enter arrives as LF), are entered one by one, and end korvel leaves.
TEST(TerminalTypedAhead, LinesTypedAheadAreEntered) {
  K4InPty k4({"--graphics=cells", "--screen-text", "-"}, {}, true,
             "10 print \"a\"\r20 print \"b\"\rrun\rend korvel\r");
  EXPECT_EQ(k4.wait(), 0) << k4.out();
  const std::string dump = dump_of(k4);
  EXPECT_NE(dump.find("]20 print \"b\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\na "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nb "), std::string::npos) << dump;
  EXPECT_NE(dump.find("]end korvel"), std::string::npos) << dump;
}

}  // namespace
}  // namespace k4
