// k4 in real terminals that show images, under Xvfb: kitty (the graphics
// protocol), xterm as a VT340 and mlterm (sixel). Lines are typed in with
// xdotool and the terminal's window photographed: it must show the picture
// that `k4 --headless --screen-png` draws for the same keys, enlarged by a
// whole number, exactly in kitty and within 1 per channel with sixel.
// The photographs are kept in the build tree (terminal-*.png).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platforms/terminal/kitty_image.h"
#include "test_picture.h"
#include "xvfb_server.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::Picture;

struct Terminal {
  const char* name;
  const char* window_class;  // for xdotool search
  std::vector<std::string> command;  // to which "sh -c SCRIPT" is added
  int tolerance;
};

const Terminal kKitty{"kitty", "kitty",
                      {"kitty", "--config", "NONE", "-o", "initial_window_width=1000", "-o",
                       "initial_window_height=700", "-o", "remember_window_size=no", "-o", "enable_audio_bell=no"},
                      0};
const Terminal kXterm{"xterm", "xterm", {"xterm", "-ti", "vt340", "-geometry", "120x50", "-bg", "black", "-e"}, 1};
const Terminal kMlterm{"mlterm", "mlterm", {"mlterm", "-g", "100x40", "--sbmod=none", "-b", "black", "-e"}, 1};

// Where a 320x200 picture enlarged by `scale` shows in `shot`: its first
// pixel that is not black (row by row) is where the screenshot's is, since
// everything around the picture is black.
bool find_picture(const Picture& shot, const Picture& want, int scale, int tolerance, int& x0, int& y0) {
  auto first_lit = [](const Picture& p, int& x, int& y) {
    for (y = 0; y < p.height; ++y)
      for (x = 0; x < p.width; ++x)
        if (p.at(x, y) != 0) return true;
    return false;
  };
  int sx, sy, px, py;
  if (!first_lit(shot, sx, sy) || !first_lit(want, px, py)) return false;
  x0 = sx - px * scale;
  y0 = sy - py * scale;
  return testing::shows_picture(shot, x0, y0, scale, want, tolerance);
}

class TerminalXvfbTest : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xdotool", "import", GetParam().command[0].c_str()})
      if (!testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
    xvfb_ = std::make_unique<testing::XvfbServer>();
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb did not start";
  }
  void TearDown() override {
    if (terminal_ > 0 && testing::wait_for_exit(terminal_, 0ms) < 0) {
      ::kill(terminal_, SIGKILL);
      testing::wait_for_exit(terminal_, 5000ms);
    }
    xvfb_.reset();
  }

  // Starts the terminal with k4 in it and waits for its window.
  void start() {
    status_ = testing::temp_path(std::string(GetParam().name) + "-status");
    std::remove(status_.c_str());
    start_script("'" + testing::k4_binary() + "'; echo $? > '" + status_ + "'");
  }

  // Starts the terminal running the shell script `script`.
  void start_script(const std::string& script) {
    std::vector<std::string> args = GetParam().command;
    args.insert(args.end(), {"sh", "-c", script});
    log_ = testing::temp_path(std::string(GetParam().name) + ".log");
    terminal_ = testing::spawn_on_display(args, xvfb_->display(), log_, {"TMUX", "STY", "K4_GRAPHICS", "COLORTERM"});
    window_ = xvfb_->run(std::string("timeout 20 xdotool search --sync --onlyvisible --class ") +
                         GetParam().window_class + " | head -1");
    // A terminal that cannot run here at all (no OpenGL for kitty, say)
    // ends without a window: that is the machine, not k4.
    if (window_.empty() && testing::wait_for_exit(terminal_, 0ms) >= 0)
      GTEST_SKIP() << GetParam().name << " did not start: " << testing::read_file(log_);
    ASSERT_FALSE(window_.empty()) << testing::read_file(log_);
    xvfb_->run("xdotool windowfocus --sync " + window_);
  }

  void type_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      xvfb_->run("xdotool type --delay 10 '" + line + "'");
      xvfb_->run("xdotool key Return");
    }
  }

  Picture screenshot(const std::string& name) {
    const std::string path = std::string(K4_BUILD_DIR) + "/terminal-" + GetParam().name + "-" + name + ".png";
    xvfb_->run("import -window " + window_ + " png:" + path);
    return testing::read_png_bytes(testing::read_file(path));
  }

  // Photographs the window until it shows `want` at some scale (for up to
  // 20 s); the scale, or 0.
  int wait_for_picture(const Picture& want, const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      const Picture shot = screenshot(name);
      for (int scale = 4; scale >= 1; --scale) {
        int x0, y0;
        if (find_picture(shot, want, scale, GetParam().tolerance, x0, y0)) return scale;
      }
      std::this_thread::sleep_for(200ms);
    }
    return 0;
  }

  std::unique_ptr<testing::XvfbServer> xvfb_;
  pid_t terminal_ = -1;
  std::string window_, log_, status_;
};

void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalXvfbTest, ::testing::Values(kKitty, kXterm, kMlterm),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the terminal moves images (kitty's, or sixel pixels) with its
// text when a scrolling region scrolls, which the image renderer relies on
// where it is told so (ImageSettings::images_scroll): a red image drawn on
// row 5, rows 1-20 scrolled up by two, then a green one drawn on row 3
// beside where the red one now is. Both must show with their tops on the
// same pixel row.
TEST_P(TerminalXvfbTest, ImagesScrollWithTheText) {
  const bool kitty = std::string(GetParam().name) == "kitty";
  // A 60x36 box of palette colour 4 (red) or 2 (green): a sixel, or a
  // kitty image of its own id.
  k4::Picture red_pixels{}, green_pixels{};
  red_pixels.fill(4);
  green_pixels.fill(2);
  PngWriter png;
  auto box = [&](int colour, int r, int g, int b) {
    if (kitty) {
      const ScaledPicture picture{colour == 1 ? &red_pixels : &green_pixels, 1, 0, 0};
      return kitty_show(png, static_cast<std::uint32_t>(colour), picture, Rect{0, 0, 60, 36}, 0, 0);
    }
    std::string s = "\x1bP0;1;0q\"1;1;60;36#" + std::to_string(colour) + ";2;" + std::to_string(r) + ";" +
                    std::to_string(g) + ";" + std::to_string(b);
    for (int band = 0; band < 6; ++band) s += (band ? "-#" : "#") + std::to_string(colour) + "!60~";
    return s + "\x1b\\";
  };
  const std::string bytes = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[5;3H" + box(1, 100, 0, 0) +
                            "\x1b[1;20r\x1b[2S\x1b[r\x1b[3;30H" + box(2, 0, 100, 0);
  const std::string file = testing::temp_path(std::string(GetParam().name) + "-scroll.bin");
  {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  start_script("cat '" + file + "'; exec cat");
  if (IsSkipped() || HasFatalFailure()) return;
  // The top pixel row of the first pixel of each colour, by rows.
  auto top_of = [](const Picture& shot, auto is) {
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        if (is(shot.at(x, y))) return y;
    return -1;
  };
  auto red = [](std::uint32_t c) { return (c >> 16 & 0xFF) > 150 && (c >> 8 & 0xFF) < 60; };
  auto green = [](std::uint32_t c) { return (c >> 8 & 0xFF) > 150 && (c >> 16 & 0xFF) < 60; };
  int red_top = -1, green_top = -1;
  for (int i = 0; i < 100 && (red_top < 0 || green_top < 0 || red_top != green_top); ++i) {
    const Picture shot = screenshot("scroll");
    red_top = top_of(shot, red);
    green_top = top_of(shot, green);
    if (red_top < 0 || green_top < 0 || red_top != green_top) std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(green_top, 0) << "the green sixel shows";
  EXPECT_EQ(red_top, green_top) << "the red sixel moved up two rows with the text";
}

// Text and then graphics typed in: each time the terminal shows the
// machine's own picture; "end korvel" leaves with status 0.
TEST_P(TerminalXvfbTest, ShowsTheHeadlessPicture) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string script;
  EXPECT_GE(wait_for_picture(testing::headless_picture(""), "start"), 1) << testing::read_file(log_);

  const std::vector<std::string> text = {"print \"hello, world\"", "10 print \"k4\"", "list"};
  type_lines(text);
  for (const auto& l : text) script += l + "\r";
  const int scale = wait_for_picture(testing::headless_picture(script), "text");
  EXPECT_GE(scale, 2) << "the picture in text mode";

  const std::vector<std::string> graphics = {"gr", "color=12", "plot(5,5)", "hlin(0,10),40", "color=14",
                                             "vlin(39,0),39", "color=9", "hlin(20,39),0", "print \"hi\""};
  type_lines(graphics);
  for (const auto& l : graphics) script += l + "\r";
  const Picture want = testing::headless_picture(script);
  EXPECT_EQ(wait_for_picture(want, "graphics"), scale) << "the picture in graphics";

  // A smaller window: the same picture, smaller.
  const Picture shot = screenshot("graphics");
  xvfb_->run("xdotool windowsize " + window_ + " " + std::to_string(shot.width * 2 / 3) + " " +
             std::to_string(shot.height * 2 / 3));
  const int smaller = wait_for_picture(want, "resized");
  EXPECT_GE(smaller, 1) << "the picture after a resize";
  EXPECT_LT(smaller, scale);

  type_lines({"end korvel"});
  EXPECT_EQ(testing::wait_for_exit(terminal_, 20000ms), 0) << testing::read_file(log_);
  EXPECT_EQ(testing::read_file(status_), "0\n");
}

}  // namespace
}  // namespace k4
