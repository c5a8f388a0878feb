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
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platforms/terminal/kitty_image.h"
#include "platforms/terminal/terminal_device.h"
#include "platforms/terminal/terminal_keys.h"
#include "support/key_recorder.h"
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
  std::uint32_t background = 0;  // the terminal's own, shown beyond the last whole cell
};

const Terminal kKitty{"kitty", "kitty",
                      {"kitty", "--config", "NONE", "-o", "initial_window_width=1000", "-o",
                       "initial_window_height=700", "-o", "remember_window_size=no", "-o", "enable_audio_bell=no"},
                      0};
const Terminal kXterm{"xterm", "xterm", {"xterm", "-ti", "vt340", "-geometry", "120x50", "-bg", "black", "-e"}, 1};
const Terminal kMlterm{"mlterm", "mlterm", {"mlterm", "-g", "100x40", "--sbmod=none", "-b", "black", "-e"}, 1};
// The same in a light theme, black on white.
const Terminal kKittyLight{"kitty_light", "kitty",
                           {"kitty", "--config", "NONE", "-o", "initial_window_width=1000", "-o",
                            "initial_window_height=700", "-o", "remember_window_size=no", "-o",
                            "enable_audio_bell=no", "-o", "background=#ffffff", "-o", "foreground=#000000"},
                           0, 0xFFFFFF};
const Terminal kXtermLight{"xterm_light", "xterm",
                           {"xterm", "-ti", "vt340", "-geometry", "120x50", "-bg", "white", "-fg", "black", "-e"},
                           1, 0xFFFFFF};
const Terminal kMltermLight{"mlterm_light", "mlterm",
                            {"mlterm", "-g", "100x40", "--sbmod=none", "-b", "white", "-f", "black", "-e"},
                            1, 0xFFFFFF};

// Where a 320x200 picture enlarged by `scale` shows in `shot`: its first
// pixel that is neither black nor the terminal's background (row by row)
// is where the screenshot's is, since everything around the picture is
// black, but for a strip of the terminal's background beyond the last
// whole cell.
bool find_picture(const Picture& shot, const Picture& want, int scale, int tolerance, std::uint32_t background,
                  int& x0, int& y0) {
  auto first_lit = [background](const Picture& p, int& x, int& y) {
    for (y = 0; y < p.height; ++y)
      for (x = 0; x < p.width; ++x)
        if (p.at(x, y) != 0 && p.at(x, y) != background) return true;
    return false;
  };
  int sx, sy, px, py;
  if (!first_lit(shot, sx, sy) || !first_lit(want, px, py)) return false;
  x0 = sx - px * scale;
  y0 = sy - py * scale;
  return testing::shows_picture(shot, x0, y0, scale, want, tolerance);
}

// A terminal running `script` (with sh -c) on `xvfb`, its window found and
// focused; ended with the object, killed if it has not ended by then.
class StartedTerminal {
 public:
  StartedTerminal(const testing::XvfbServer& xvfb, const Terminal& terminal, const std::string& script,
                  const std::string& name, const std::vector<std::string>& env)
      : xvfb_(xvfb), log_(testing::temp_path(name + ".log")), path_(std::string(K4_BUILD_DIR) + "/terminal-" + name + ".png") {
    std::vector<std::string> args = terminal.command;
    args.insert(args.end(), {"sh", "-c", script});
    pid_ = testing::spawn_on_display(args, xvfb.display(), log_, env);
    window_ = xvfb.run(std::string("timeout 20 xdotool search --sync --onlyvisible --class ") +
                       terminal.window_class + " | head -1");
    // A terminal that cannot run here (no OpenGL for kitty, say) ends
    // without a window, maybe a moment after the search gave up.
    if (window_.empty()) cannot_start_ = testing::wait_for_exit(pid_, 5000ms) >= 0;
    else xvfb.run("xdotool windowfocus --sync " + window_);
  }
  ~StartedTerminal() {
    if (pid_ > 0 && testing::wait_for_exit(pid_, 0ms) < 0) {
      ::kill(pid_, SIGKILL);
      testing::wait_for_exit(pid_, 5000ms);
    }
  }
  StartedTerminal(const StartedTerminal&) = delete;
  StartedTerminal& operator=(const StartedTerminal&) = delete;

  // It ended without a window: the machine, not k4.
  bool cannot_start() const { return cannot_start_; }
  const std::string& window() const { return window_; }
  std::string log() const { return testing::read_file(log_); }
  pid_t pid() const { return pid_; }
  void run(const std::string& command) const { xvfb_.run(command); }
  void line(const std::string& text) const {
    run("xdotool type --delay 10 '" + text + "'");
    run("xdotool key Return");
  }
  // Photographs the window until it shows `want` exactly at some whole
  // scale, for up to 20 s; `meanwhile` runs every 2 s.
  bool shows(const Picture& want, const std::function<void()>& meanwhile = {}) const {
    for (int i = 0; i < 100; ++i) {
      run("import -window " + window_ + " png:" + path_);
      const Picture shot = testing::read_png_bytes(testing::read_file(path_));
      for (int scale = 4; scale >= 1; --scale) {
        int x0, y0;
        if (find_picture(shot, want, scale, 0, 0, x0, y0)) return true;
      }
      if (meanwhile && i % 10 == 9) meanwhile();
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

 private:
  const testing::XvfbServer& xvfb_;
  std::string log_, path_;
  pid_t pid_ = -1;
  std::string window_;
  bool cannot_start_ = false;
};

const std::vector<std::string> kK4Environment = {"TMUX", "STY", "K4_GRAPHICS", "COLORTERM"};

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
  // 20 s); the scale, or 0. `shot` is the last photograph, (x0, y0) where
  // the picture is in it.
  int wait_for_picture(const Picture& want, const std::string& name, Picture* shot = nullptr, int* x0 = nullptr,
                       int* y0 = nullptr) {
    for (int i = 0; i < 100; ++i) {
      const Picture photo = screenshot(name);
      if (shot) *shot = photo;
      for (int scale = 4; scale >= 1; --scale) {
        int x, y;
        if (find_picture(photo, want, scale, GetParam().tolerance, GetParam().background, x, y)) {
          if (x0) *x0 = x;
          if (y0) *y0 = y;
          return scale;
        }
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
                         [](const auto& test) { return std::string(test.param.name); });

class TerminalXvfbLightTest : public TerminalXvfbTest {};
INSTANTIATE_TEST_SUITE_P(LightThemes, TerminalXvfbLightTest,
                         ::testing::Values(kKittyLight, kXtermLight, kMltermLight),
                         [](const auto& test) { return std::string(test.param.name); });

// In a light theme (black on white) the hint below the picture still
// shows: grey on the black k4 paints, not the theme's black on that black.
TEST_P(TerminalXvfbLightTest, TheHintShowsBelowThePicture) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  Picture shot;
  int x0 = 0, y0 = 0;
  const int scale = wait_for_picture(testing::headless_picture(""), "light", &shot, &x0, &y0);
  ASSERT_GE(scale, 1) << testing::read_file(log_);
  // The hint is drawn with the picture; it may come a moment after it.
  int grey = 0;
  for (int i = 0; i < 50 && grey < 100; ++i) {
    if (i > 0) {
      std::this_thread::sleep_for(200ms);
      shot = screenshot("light");
    }
    grey = 0;
    for (int y = y0 + 200 * scale; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const std::uint32_t c = shot.at(x, y);
        const int r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
        // Grey, as faint light grey comes out: neither the black around
        // the picture nor the theme's white.
        if (r > 40 && r < 230 && std::abs(r - g) < 24 && std::abs(r - b) < 24) ++grey;
      }
  }
  EXPECT_GE(grey, 100) << "grey pixels below the picture, the hint";
  type_lines({"end korvel"});
  EXPECT_EQ(testing::wait_for_exit(terminal_, 20000ms), 0) << testing::read_file(log_);
}

// The wheel on the alternate screen: kitty turns it into arrow keys, five a
// notch, whatever it is told; k4 reads the mouse there and ignores the
// wheel. After three notches each way the typed line is as typed.
TEST(TerminalXvfbWheel, TheWheelInKittyTypesNothing) {
  for (const char* p : {"Xvfb", "xdotool", "import", "kitty"})
    if (!testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
  testing::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const StartedTerminal kitty(xvfb, kKitty, "'" + testing::k4_binary() + "'", "kitty-wheel", kK4Environment);
  if (kitty.cannot_start()) GTEST_SKIP() << "kitty did not start: " << kitty.log();
  ASSERT_FALSE(kitty.window().empty()) << kitty.log();
  EXPECT_TRUE(kitty.shows(testing::headless_picture(""))) << kitty.log();
  kitty.run("xdotool type --delay 10 'print \"ab\"'");
  kitty.run("xdotool mousemove --window " + kitty.window() + " 200 200");
  kitty.run("xdotool click --repeat 3 --delay 50 5");
  kitty.run("xdotool click --repeat 3 --delay 50 4");
  kitty.line(";1");
  EXPECT_TRUE(kitty.shows(testing::headless_picture("print \"ab\";1\r"))) << "the line as typed, and its output";
  kitty.line("end korvel");
  EXPECT_EQ(testing::wait_for_exit(kitty.pid(), 20000ms), 0) << kitty.log();
}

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
  k4::Pixels red_pixels{}, green_pixels{};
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

// Text that scrolls, in text mode and then in the four rows under the
// picture: each time the machine's own picture, the rows that scrolled
// moved (kitty: slots of its one image placed anew; sixel: only what
// changed drawn).
TEST_P(TerminalXvfbTest, ScrolledTextStaysExact) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_GE(wait_for_picture(testing::headless_picture(""), "start"), 1) << testing::read_file(log_);
  std::string script;
  for (const char* mode : {"text", "gr"}) {
    std::vector<std::string> lines = {mode};
    for (int i = 0; i < 16; ++i) lines.push_back("print \"row " + std::to_string(i * 37) + "\"");
    type_lines(lines);
    for (const auto& l : lines) script += l + "\r";
    EXPECT_GE(wait_for_picture(testing::headless_picture(script), mode), 1) << mode << ": " << testing::read_file(log_);
  }
  type_lines({"end korvel"});
  EXPECT_EQ(testing::wait_for_exit(terminal_, 20000ms), 0) << testing::read_file(log_);
}

// kitty speaks the progressive keyboard protocol: Ctrl+Pause (the break
// key) stops a run, a character entered with Alt and the keypad is typed
// when Alt goes up, and the keypad's keys are its own.
TEST(TerminalXvfbKeys, KittyGivesTheKeysOldEncodingsCannot) {
  for (const char* p : {"Xvfb", "xdotool", "import", "kitty"})
    if (!testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
  testing::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const StartedTerminal kitty(xvfb, kKitty, "'" + testing::k4_binary() + "'", "kitty-keys", kK4Environment);
  if (kitty.cannot_start()) GTEST_SKIP() << "kitty did not start: " << kitty.log();
  ASSERT_FALSE(kitty.window().empty()) << kitty.log();
  ASSERT_TRUE(kitty.shows(testing::headless_picture(""))) << kitty.log();
  kitty.line("10 print \"loop\"");
  kitty.line("20 goto 10");
  kitty.line("run");
  kitty.run("xdotool key ctrl+Pause");
  kitty.line("home");
  kitty.line("print \"stopped\"");
  std::string script = "home\rprint \"stopped\"\r";
  // A break that came before the run began is nothing: pressed again.
  EXPECT_TRUE(kitty.shows(testing::headless_picture(script), [&] { kitty.run("xdotool key ctrl+Pause"); }))
      << "the break key stops the run";
  kitty.run("xdotool type --delay 10 'print \"'");
  kitty.run("xdotool keydown Alt_L key KP_1 key KP_3 key KP_0 keyup Alt_L");
  kitty.line("x\"");
  script += "print \"\x82x\"\r";
  EXPECT_TRUE(kitty.shows(testing::headless_picture(script))) << "Alt with keypad 1 3 0: code 130";
  kitty.run("xdotool type --delay 10 'print \"1'");
  kitty.run("xdotool key KP_Add KP_Multiply KP_Subtract KP_Divide");
  kitty.run("xdotool type --delay 10 '2\"'");
  kitty.run("xdotool key KP_Enter");
  script += "print \"1+*-/2\"\r";
  EXPECT_TRUE(kitty.shows(testing::headless_picture(script))) << "the keypad's own keys";
  kitty.line("end korvel");
  EXPECT_EQ(testing::wait_for_exit(kitty.pid(), 20000ms), 0) << kitty.log();
}

// What reaches the machine, as the window's keyboard test writes it down.
using KeyLog = testing::KeyRecorder;

// Key by key, the window's table of layouts (keys pressed by their X key
// codes): what kitty sends with the keyboard flags k4 pushes, decoded as
// k4 decodes it, reaches the machine as in the window. F12 (key code 96)
// ends each row.
TEST(TerminalXvfbKeys, KittyTypesTheWindowsTableOfKeys) {
  for (const char* p : {"Xvfb", "xdotool", "kitty", "setxkbmap"})
    if (!testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
  const char* kLeftAlt = "64";
  const char* kRightAlt = "108";
  const char* kShift = "50";
  auto with = [](const char* modifier, const std::string& key) {
    return std::string("keydown ") + modifier + " key " + key + " keyup " + modifier;
  };
  struct Row {
    std::string keys;  // xdotool's key commands
    const char* want;
  };
  const std::vector<std::pair<std::string, std::vector<Row>>> table = {
      {"us",
       {
           {"key 24", "d 113"},                                // q
           {with(kShift, "11"), "d d 64"},                     // Shift+2: @
           {with(kLeftAlt, "24"), "d d 0,16"},                 // Alt+Q
           {with(kRightAlt, "24"), "d d 0,16"},                // right Alt is Alt here
           {with(kRightAlt, "10"), "d d 0,120"},               // Alt+1
           {with(kLeftAlt, "20"), "d d 0,130"},                // Alt+minus
           {with(kRightAlt, "65"), "d d 32"},                  // Alt+Space
           {"key 36", "d 13"},                                 // Enter
           {with("37", "36"), "d d 10"},                       // Ctrl+Enter
           {with("37", "127"), "d d break"},                   // Ctrl+Pause
           {"key 50", "d"},                                    // Shift alone
           {with(kLeftAlt, "87 key 88 key 89"), "d d d d 123"},  // Alt, keypad 1 2 3: {
           {"key 84", "d"},                                    // the keypad's centre key
           {"key 86 key 82 key 104", "d 43 d 45 d 13"},        // keypad + - Enter
       }},
      {"de",
       {
           {with(kRightAlt, "24"), "d d 64"},                  // AltGr+Q: @
           {with(kRightAlt, "16"), "d d 123"},                 // AltGr+7: {
           {with(kRightAlt, "19"), "d d 125"},                 // AltGr+0: }
           {with(kRightAlt, "17"), "d d 91"},                  // AltGr+8: [
           {with(kRightAlt, "18"), "d d 93"},                  // AltGr+9: ]
           {with(kRightAlt, "94"), "d d 124"},                 // AltGr+<: |
           {with(kRightAlt, "20"), "d d 92"},                  // AltGr+sharp s: backslash
           {with(kRightAlt, "58"), "d d 230"},                 // AltGr+M: micro sign
           {with(kRightAlt, "26"), "d d"},                     // AltGr+E: the euro, not in 437
           {with(kLeftAlt, "24"), "d d 0,16"},                 // Alt+Q
           {with(kLeftAlt, "29"), "d d 0,44"},                 // Alt+Z, the key marked Z
           {"key 20", "d 225"},                                // sharp s
           {"key 47", "d 148"},                                // o umlaut
           // kitty keeps a dead key to itself: one key going down fewer
           // than in the window, the same character.
           {"key 21 key 26", "d 130"},                         // dead acute, e
           {with(kShift, "21") + " key 26", "d d 138"},        // dead grave, e
           {"key 49 key 38", "d 131"},                         // dead circumflex, a
       }},
      {"fr",
       {
           {"key 10", "d 38"},                                 // &
           {"key 11", "d 130"},                                // e acute
           {with(kRightAlt, "19"), "d d 64"},                  // AltGr+0: @
           {with(kRightAlt, "12"), "d d 35"},                  // AltGr+3: #
           {with(kRightAlt, "13"), "d d 123"},                 // AltGr+4: {
           {with(kRightAlt, "14"), "d d 91"},                  // AltGr+5: [
           {with(kRightAlt, "15"), "d d 124"},                 // AltGr+6: |
           {with(kRightAlt, "17"), "d d 92"},                  // AltGr+8: backslash
           {with(kRightAlt, "11"), "d d 126"},                 // AltGr+2: ~
           {with(kLeftAlt, "24"), "d d 0,30"},                 // Alt+A, the key marked A
           {with(kLeftAlt, "10"), "d d 0,120"},                // Alt+1
       }},
  };
  const std::string end_of_row = "d 0,134";  // F12
  for (const auto& [layout, rows] : table) {
    SCOPED_TRACE(layout);
    testing::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    xvfb.run("setxkbmap " + layout);
    ASSERT_NE(xvfb.run("setxkbmap -query").find("layout:     " + layout), std::string::npos);
    // Every byte kitty sends, with k4's flags pushed, into a file.
    const std::string dump = testing::temp_path("kitty-keys-" + layout + ".bytes");
    std::remove(dump.c_str());
    const std::string script = "stty raw -echo; printf '\\033[?1049h\\033[>" + std::to_string(kKeyboardFlags) +
                               "u'; exec cat > '" + dump + "'";
    const StartedTerminal kitty(xvfb, kKitty, script, "kitty-keys-" + layout, {"TMUX", "STY"});
    if (kitty.cannot_start()) GTEST_SKIP() << "kitty did not start: " << kitty.log();
    ASSERT_FALSE(kitty.window().empty()) << kitty.log();
    // The flags are in force once a key comes as the protocol has it.
    auto decoded = [&] {
      TerminalInput input;
      TerminalKeys keys;
      keys.set_releases_reported(true);
      KeyLog sink;
      keys.deliver(input.feed(testing::read_file(dump), Clock::time_point{}), sink, true);
      return sink.log;
    };
    auto wait_for = [&](std::size_t rows_done) {
      for (int i = 0; i < 100; ++i) {
        const std::string log_now = decoded();
        std::size_t count = 0;
        for (std::size_t at = log_now.find(end_of_row); at != std::string::npos; at = log_now.find(end_of_row, at + 1))
          ++count;
        if (count >= rows_done) return log_now;
        std::this_thread::sleep_for(100ms);
      }
      return decoded();
    };
    for (int i = 0; i < 100 && testing::read_file(dump).find("\x1b[57447") == std::string::npos; ++i) {
      xvfb.run("xdotool key 62");  // right Shift, until it comes as the protocol's key
      std::this_thread::sleep_for(100ms);
    }
    xvfb.run("xdotool key 96");
    std::string before = wait_for(1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      xvfb.run("xdotool " + rows[r].keys + " key 96");
      const std::string now = wait_for(r + 2);
      std::string got = now.substr(std::min(before.size(), now.size()));
      const auto end = got.rfind(end_of_row);
      if (end != std::string::npos) got.erase(end);
      while (!got.empty() && got.back() == ' ') got.pop_back();
      EXPECT_EQ(got, rows[r].want) << layout << ": xdotool " << rows[r].keys;
      before = now;
    }
  }
}

// xterm knows no keyboard protocol, but its modifyOtherKeys (level 1, as
// k4 turns it on) tells Ctrl+Enter from Enter.
TEST(TerminalXvfbKeys, XtermsModifyOtherKeysGivesCtrlEnter) {
  for (const char* p : {"Xvfb", "xdotool", "xterm"})
    if (!testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
  testing::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const std::string dump = testing::temp_path("xterm-keys.bytes");
  std::remove(dump.c_str());
  const Terminal xterm_plain{"xterm", "xterm", {"xterm", "-e"}, 0};
  const StartedTerminal xterm(xvfb, xterm_plain, "stty raw -echo; printf '\\033[>4;1m'; exec cat > '" + dump + "'",
                              "xterm-keys", {"TMUX", "STY"});
  ASSERT_FALSE(xterm.window().empty()) << xterm.log();
  auto decoded = [&] {
    TerminalInput input;
    TerminalKeys keys;
    KeyLog sink;
    keys.deliver(input.feed(testing::read_file(dump), Clock::time_point{}), sink, true);
    return sink.log;
  };
  // Keys typed before the mode is on are typed again until it is.
  std::string got;
  for (int i = 0; i < 100 && got.find("d 10 d 13 d 13 d 1 d 0,134") == std::string::npos; ++i) {
    xvfb.run("xdotool key ctrl+Return shift+Return Return ctrl+a F12");
    std::this_thread::sleep_for(100ms);
    got = decoded();
  }
  EXPECT_NE(got.find("d 10 d 13 d 13 d 1 d 0,134"), std::string::npos) << got;
}

}  // namespace
}  // namespace k4
