// The whole program in a real X server (Xvfb): `k4 --window` typed into
// with xdotool, its window photographed with ImageMagick's import.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platforms/window/keyboard_input.h"
#include "test_gif.h"
#include "support/window_test_support.h"
#include "xvfb_server.h"

// Last: its macros would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::Picture;

using testing::wait_for_exit;

// CPU time (user + system) of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}

// Peak resident memory of a process, in kB (VmHWM).
[[maybe_unused]] long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xdotool", "import"})
      if (!testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
    xvfb_ = std::make_unique<testing::XvfbServer>(screen_);
    display_ = xvfb_->display();
    if (display_.empty()) GTEST_SKIP() << "Xvfb did not start";
  }

  void TearDown() override {
    if (k4_ > 0 && wait_for_exit(k4_, 0ms) < 0) {
      ::kill(k4_, SIGKILL);
      wait_for_exit(k4_, 5000ms);
    }
    xvfb_.reset();
  }

  std::string x(const std::string& command) { return xvfb_->run(command); }

  // Starts `args` on the test's server, with SDL choosing its X11 driver
  // and no sound card.
  pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    // Under AddressSanitizer: the X11 and D-Bus libraries that SDL loads keep
    // allocations to the end, which LeakSanitizer reports from modules it can
    // no longer name. k4's own code is leak-checked by the offscreen tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
    return testing::spawn_on_display(args, display_, log,
                                     {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy",
                                      "ASAN_OPTIONS=" + options});
  }

  void set_layout(const std::string& layout) {
    x("setxkbmap " + layout);
    ASSERT_NE(x("setxkbmap -query").find("layout:     " + layout), std::string::npos);
  }

  // Starts k4 in a window and waits until the window is mapped.
  void start_k4(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {testing::k4_binary(), "--window"};
    args.insert(args.end(), extra.begin(), extra.end());
    log_ = testing::temp_path("window-" + std::to_string(::getpid()) + ".log");
    k4_ = spawn(args, log_);
    window_ = x("timeout 10 xdotool search --sync --onlyvisible --name 'Korvel K4' | head -1");
    ASSERT_FALSE(window_.empty()) << testing::read_file(log_);
    x("xdotool windowfocus --sync " + window_);
  }

  void type_lines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      x("xdotool type --delay 5 '" + line + "'");
      x("xdotool key Return");
    }
  }

  // Types "print 1" to "print n", each with Enter; returns the keys typed.
  std::string type_prints(int n) {
    std::vector<std::string> lines;
    std::string script;
    for (int i = 1; i <= n; ++i) {
      lines.push_back("print " + std::to_string(i));
      script += lines.back() + "\r";
    }
    type_lines(lines);
    return script;
  }

  Picture screenshot() {
    const std::string path = testing::temp_path("shot.png");
    x("import -window " + window_ + " png:" + path);
    return testing::read_png_bytes(testing::read_file(path));
  }

  // Photographs the window until it shows `want` at 3x, for up to 10 s.
  Picture wait_for_picture(const Picture& want) {
    Picture shot;
    for (int i = 0; i < 50; ++i) {
      shot = screenshot();
      if (shot.width == 960 && testing::shows_picture(shot, 0, 0, 3, want)) break;
      std::this_thread::sleep_for(200ms);
    }
    return shot;
  }

  // What a window manager does for the close button.
  void close_window() {
    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(window_);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
  }

  // The window's size as X has it, "960x600".
  std::string window_size() {
    const std::string g = x("xdotool getwindowgeometry --shell " + window_);
    const auto w = g.find("WIDTH="), h = g.find("HEIGHT=");
    if (w == std::string::npos || h == std::string::npos) return g;
    return g.substr(w + 6, g.find('\n', w) - w - 6) + "x" + g.substr(h + 7, g.find('\n', h) - h - 7);
  }

  // Waits up to 10 s for the window to take `size`; the size it has.
  std::string wait_for_size(const std::string& size) {
    std::string now;
    for (int i = 0; i < 100 && (now = window_size()) != size; ++i) std::this_thread::sleep_for(100ms);
    return now;
  }

  std::unique_ptr<testing::XvfbServer> xvfb_;
  pid_t k4_ = -1;
  std::string screen_ = "1280x1024x24";  // the Xvfb screen
  std::string display_, window_, log_;
};

// What the window tells a window manager: its smallest size, its icon.
struct WindowHints {
  int min_width = 0, min_height = 0;
  long icon_width = 0, icon_height = 0;
};

WindowHints window_hints(const std::string& display, const std::string& window) {
  WindowHints hints;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return hints;
  const Window w = std::stoul(window);
  XSizeHints size{};
  long supplied = 0;
  if (XGetWMNormalHints(d, w, &size, &supplied) && (size.flags & PMinSize)) {
    hints.min_width = size.min_width;
    hints.min_height = size.min_height;
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 2) {
    hints.icon_width = reinterpret_cast<long*>(data)[0];
    hints.icon_height = reinterpret_cast<long*>(data)[1];
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return hints;
}

TEST_F(XvfbTest, GraphicsTypedIntoTheWindow) {
  const std::string png = testing::temp_path("window-exit.png");
  start_k4({"--screen-png", png});
  const std::vector<std::string> lines = {"gr", "color=12", "plot(5,5)", "hlin(0,10),40",
                                          "color=14", "vlin(39,0),40", "print \"hi\""};
  type_lines(lines);
  std::string script;
  for (const auto& l : lines) script += l + "\r";
  const Picture want = testing::headless_picture(script);
  const Picture shot = wait_for_picture(want);
  ASSERT_EQ(shot.width, 960);
  ASSERT_EQ(shot.height, 600);
  EXPECT_TRUE(testing::shows_picture(shot, 0, 0, 3, want));
  // A few places, each pixel of the picture a 3x3 square of the window:
  // the block of plot(5,5) at (70, 20), the line of hlin from (40, 40), the
  // yellow column of vlin at x = 274 from the top; the text rows below.
  EXPECT_EQ(shot.at(3 * 70 + 1, 3 * 20 + 1), 0xFF5555u);
  EXPECT_EQ(shot.at(3 * 69 + 1, 3 * 20 + 1), 0u);
  EXPECT_EQ(shot.at(3 * 40, 3 * 40), 0xFF5555u);
  EXPECT_EQ(shot.at(3 * 40 - 1, 3 * 40), 0u);
  EXPECT_EQ(shot.at(3 * 274, 0), 0xFFFF55u);
  int white = 0;
  for (int y = 3 * 184; y < 3 * 192; ++y)  // row 24, "hi"
    for (int x = 0; x < 3 * 16; ++x) white += shot.at(x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 9 * 10);

  // Idle at the prompt: next to no CPU.
  const long before = cpu_ticks(k4_);
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(cpu_ticks(k4_) - before, 3) << "ticks of CPU in one idle second";
#if !defined(__SANITIZE_ADDRESS__)
  // No GPU pipeline for a 320x200 picture (Mesa's software GL alone took
  // some 90 MB).
  EXPECT_LE(peak_rss_kb(k4_), 40 * 1024) << "kB at most, at the prompt after drawing";
#endif

  type_lines({"end korvel"});
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 0) << testing::read_file(log_);
  // The picture written at exit is the last one shown.
  EXPECT_EQ(testing::read_png_bytes(testing::read_file(png)).rgb,
            testing::headless_picture(script + "end korvel\r").rgb);
}

TEST_F(XvfbTest, EndlessRunStopsWithCtrlCAndTheWindowCloses) {
  const std::string text = testing::temp_path("window-exit.txt");
  start_k4({"--screen-text", text});
  type_lines({"10 goto 10", "run"});
  ASSERT_TRUE(testing::wait_until_busy(k4_)) << "the run";
  x("xdotool type --delay 5 'x'");  // waits in the queue during the run
  x("xdotool key ctrl+c");
  ASSERT_TRUE(testing::wait_until_asleep(k4_)) << "back at the prompt";
  type_lines({"", "run"});  // Enter ends the line "x"; then a second run
  ASSERT_TRUE(testing::wait_until_busy(k4_)) << "the second run";
  close_window();  // during the second endless run
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 0) << testing::read_file(log_);
  const std::string dump = testing::read_file(text);
  // The first run ended, "x" came to the prompt after it, a second run began.
  const auto first = dump.find("]run"), x_line = dump.find("]x"), second = dump.rfind("]run");
  ASSERT_NE(x_line, std::string::npos) << dump;
  EXPECT_LT(first, x_line) << dump;
  EXPECT_LT(x_line, second) << dump;
}

TEST_F(XvfbTest, TerminatingSignalDuringARunExitsCleanly) {
  start_k4();
  type_lines({"10 goto 10", "run"});
  ASSERT_TRUE(testing::wait_until_busy(k4_)) << "the run";
  ::kill(k4_, SIGTERM);
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 0) << testing::read_file(log_);
}

// On this 1280x1024 desktop the window opens at 3x (4x would fill it edge
// to edge), may not be made smaller than 1x, has an icon, and its title
// says how to leave.
TEST_F(XvfbTest, WindowSizeIconAndTitle) {
  start_k4();
  EXPECT_EQ(window_size(), "960x600");
  const WindowHints hints = window_hints(display_, window_);
  EXPECT_EQ(hints.min_width, 320);
  EXPECT_EQ(hints.min_height, 200);
  EXPECT_EQ(hints.icon_width, 64);
  EXPECT_EQ(hints.icon_height, 64);
  const std::string title = x("xdotool getwindowname " + window_);
  EXPECT_NE(title.find("Korvel K4"), std::string::npos) << title;
  EXPECT_NE(title.find("end korvel"), std::string::npos) << title;
}

// Shift+Alt+Enter changes the window's shape and keeps its scale: 3x
// square pixels (960x600) become 3x 4:3 (960x720) and back; at 2x, 640x480,
// the picture filling the window.
TEST_F(XvfbTest, ShiftAltEnterKeepsTheScale) {
  start_k4();
  type_lines({"print \"shape\""});
  const Picture want = testing::headless_picture("print \"shape\"\r");
  ASSERT_TRUE(testing::shows_picture(wait_for_picture(want), 0, 0, 3, want));
  x("xdotool key shift+alt+Return");
  EXPECT_EQ(wait_for_size("960x720"), "960x720");
  EXPECT_EQ(window_hints(display_, window_).min_height, 240);  // 1x at 4:3
  x("xdotool key shift+alt+Return");
  EXPECT_EQ(wait_for_size("960x600"), "960x600");
  x("xdotool windowsize " + window_ + " 640 400");
  ASSERT_EQ(wait_for_size("640x400"), "640x400");
  x("xdotool key shift+alt+Return");
  ASSERT_EQ(wait_for_size("640x480"), "640x480");
  // Each window pixel shows the picture's pixel under it: 2 across, 2.4 down.
  auto fills = [&](const Picture& shot) {
    if (shot.width != 640 || shot.height != 480) return false;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (shot.at(x, y) != want.at(x / 2, y * 200 / 480)) return false;
    return true;
  };
  Picture shot = screenshot();
  for (int i = 0; i < 50 && !fills(shot); ++i) {
    std::this_thread::sleep_for(100ms);
    shot = screenshot();
  }
  EXPECT_TRUE(fills(shot)) << shot.width << "x" << shot.height;
}

// Whether a window manager runs on `display` and says so (the window it
// names on the root window names itself).
bool window_manager_runs(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto window_of = [&](Window w) -> Window {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
      found = reinterpret_cast<Window*>(data)[0];
    if (data) XFree(data);
    return found;
  };
  const Window named = window_of(DefaultRootWindow(d));
  const bool runs = named != 0 && window_of(named) == named;
  XCloseDisplay(d);
  return runs;
}

// Alt+Enter fills the screen and shows the whole picture at the largest
// whole scale (1280x1024: 4x, centred), with a window manager and on a bare
// X server, where the window sizes itself; Alt+Enter again gives back the
// window as it was.
class FullScreenTest : public XvfbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void start_window_manager() {
    if (!testing::have_program("evilwm")) GTEST_SKIP() << "evilwm is not installed";
    wm_ = spawn({"evilwm", "-fn", "fixed"}, testing::temp_path("evilwm.log"));
    for (int i = 0; i < 100 && !window_manager_runs(display_); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(window_manager_runs(display_)) << testing::read_file(testing::temp_path("evilwm.log"));
  }
  void TearDown() override {
    XvfbTest::TearDown();
    if (wm_ > 0) {
      ::kill(wm_, SIGKILL);
      wait_for_exit(wm_, 5000ms);
    }
  }
  // Photographs the window until it is width x height and shows `want` at
  // `scale` from (x0, y0), for up to 10 s.
  bool shows(const Picture& want, int width, int height, int x0, int y0, int scale) {
    for (int i = 0; i < 50; ++i) {
      const Picture shot = screenshot();
      if (shot.width == width && shot.height == height &&
          testing::shows_picture(shot, x0, y0, scale, want))
        return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  pid_t wm_ = -1;
};

TEST_P(FullScreenTest, AltEnterShowsTheWholePictureAndComesBack) {
  if (GetParam()) start_window_manager();
  if (IsSkipped() || HasFatalFailure()) return;
  if (!GetParam()) {
    ASSERT_FALSE(window_manager_runs(display_));
  }
  start_k4();
  // Text on the last row: a picture cut off at the bottom loses it.
  const std::string script = type_prints(24);
  const Picture want = testing::headless_picture(script);
  ASSERT_TRUE(shows(want, 960, 600, 0, 0, 3));
  x("xdotool key alt+Return");
  EXPECT_EQ(wait_for_size("1280x1024"), "1280x1024");
  EXPECT_TRUE(shows(want, 1280, 1024, 0, 112, 4));
  x("xdotool key alt+Return");
  EXPECT_EQ(wait_for_size("960x600"), "960x600");
  EXPECT_TRUE(shows(want, 960, 600, 0, 0, 3));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, FullScreenTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "WindowManager" : "BareServer"; });


// Made smaller than its smallest size, the window shows the picture at 1x,
// cut by its edges, every line of it whole, and keeps the input line in
// view; made larger again, the whole picture. On a bare X server nothing
// holds the window to its smallest size; evilwm does, but makes its frame,
// which cuts the window off, as small as asked: there the part in sight,
// the window's top-left corner, is what follows the input line.
class SmallWindowTest : public FullScreenTest {};

TEST_P(SmallWindowTest, BelowOneScaleThePictureIsCutAndFollowsTheInputLine) {
  if (GetParam()) start_window_manager();
  if (IsSkipped() || HasFatalFailure()) return;
  start_k4();
  const std::string script = type_prints(12);
  const Picture want = testing::headless_picture(script);
  ASSERT_TRUE(shows(want, 960, 600, 0, 0, 3));
  x("xdotool windowsize " + window_ + " 100 100");
  ASSERT_EQ(wait_for_size(GetParam() ? "320x200" : "100x100"), GetParam() ? "320x200" : "100x100");
  // The top-left 100x100 of the window, until it shows `picture` cut at (x0, y0).
  auto cut = [&](int x0, int y0, const Picture& picture) {
    Picture part;
    for (int i = 0; i < 50; ++i) {
      const Picture shot = screenshot();
      part = {std::min(shot.width, 100), std::min(shot.height, 100), {}};
      for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) part.rgb.push_back(shot.at(x, y));
      if (part.width == 100 && part.height == 100 && testing::shows_cut_picture(part, x0, y0, picture))
        break;
      std::this_thread::sleep_for(200ms);
    }
    return testing::shows_cut_picture(part, x0, y0, picture);
  };
  // The prompt, on row 24 (y = 184 to 191), at the bottom edge.
  EXPECT_TRUE(cut(0, -92, want));
  // A long line typed: the cell after it (x = 248) comes into view.
  const std::string typed(30, 'x');
  x("xdotool type --delay 5 '" + typed + "'");
  const Picture longer = testing::headless_picture(script + typed);
  EXPECT_TRUE(cut(-156, -92, longer));
  x("xdotool windowsize " + window_ + " 960 600");
  ASSERT_EQ(wait_for_size("960x600"), "960x600");
  EXPECT_TRUE(shows(longer, 960, 600, 0, 0, 3));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, SmallWindowTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "WindowManager" : "BareServer"; });

// A large desktop: the window opens at the largest scale that fits it
// comfortably, and may not be made smaller than 2x.
class LargeDesktopTest : public XvfbTest {
 protected:
  LargeDesktopTest() { screen_ = "3840x2160x24"; }
};

TEST_F(LargeDesktopTest, FirstSizeAndSmallestSize) {
  start_k4();
  EXPECT_EQ(window_size(), "2880x1800");
  const WindowHints hints = window_hints(display_, window_);
  EXPECT_EQ(hints.min_width, 640);
  EXPECT_EQ(hints.min_height, 400);
}

// Full screen on it (no window manager: the window covers the screen
// itself) shows the whole picture at 10x, and the window stays within
// 40 MB: the window's own surface alone would be 33 MB.
TEST_F(LargeDesktopTest, FullScreenShowsThePictureWithinFortyMegabytes) {
  start_k4();
  const std::string script = type_prints(24);
  const Picture want = testing::headless_picture(script);
  x("xdotool key alt+Return");
  ASSERT_EQ(wait_for_size("3840x2160"), "3840x2160");
  Picture shot;
  for (int i = 0; i < 50; ++i) {
    shot = screenshot();
    if (shot.width == 3840 && testing::shows_picture(shot, 320, 80, 10, want)) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(shot.width, 3840);
  EXPECT_TRUE(testing::shows_picture(shot, 320, 80, 10, want));
  EXPECT_EQ(shot.at(100, 1000), 0u);  // the border is black
  // What changes is drawn too: a line typed, the prompt's text moved up.
  type_lines({"print 25"});
  const Picture next = testing::headless_picture(script + "print 25\r");
  for (int i = 0; i < 50; ++i) {
    shot = screenshot();
    if (testing::shows_picture(shot, 320, 80, 10, next)) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(testing::shows_picture(shot, 320, 80, 10, next));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(peak_rss_kb(k4_), 40 * 1024) << "kB at most, in full screen at 3840x2160";
#endif
}

// The X server going away under k4 (a crash, a session's end): the program
// typed is kept in --save's file, k4 says why it ends, and ends with
// status 1 rather than Xlib's own exit that kept nothing. It lets go of the
// file as it goes: no lock is left beside it.
TEST_F(XvfbTest, LostDisplayKeepsTheProgram) {
  const std::string saved = testing::temp_path("window-lost.txt");
  std::remove(saved.c_str());
  start_k4({"--save", saved});
  type_lines({"10 print \"kept\"", "20 goto 10"});
  // Once the window shows the lines, the machine has stored them.
  const Picture want = testing::headless_picture("10 print \"kept\"\r20 goto 10\r");
  ASSERT_TRUE(testing::shows_picture(wait_for_picture(want), 0, 0, 3, want));
  xvfb_->crash();
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 1) << testing::read_file(log_);
  EXPECT_EQ(testing::read_file(saved), "10 print \"kept\"\n20 goto 10\n");
  EXPECT_NE(testing::read_file(log_).find("k4: the connection to the display :"), std::string::npos)
      << testing::read_file(log_);
  EXPECT_NE(testing::read_file(log_).find("k4: the display was lost; the program is kept in " + saved + "\n"),
            std::string::npos)
      << testing::read_file(log_);
  const std::filesystem::path lock = std::filesystem::path(saved).parent_path() / ".window-lost.txt.k4-lock";
  EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
}

// Plain k4 in a window, the display lost: what was typed goes to a rescue
// file, which k4 names with the command that brings it back.
TEST_F(XvfbTest, LostDisplayWithoutAFileRescuesTheProgram) {
  const std::string state = testing::temp_path("window-plain-state");
  std::filesystem::remove_all(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  start_k4();
  ::unsetenv("XDG_STATE_HOME");
  type_lines({"10 print \"kept\""});
  const Picture want = testing::headless_picture("10 print \"kept\"\r");
  ASSERT_TRUE(testing::shows_picture(wait_for_picture(want), 0, 0, 3, want));
  xvfb_->crash();
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 1) << testing::read_file(log_);
  const std::string log = testing::read_file(log_);
  const std::string said = "k4: the display was lost; the program is kept in ";
  const auto at = log.find(said + state + "/k4/k4.");
  ASSERT_NE(at, std::string::npos) << log;
  const auto path_at = at + said.size();
  const std::string rescue = log.substr(path_at, log.find(' ', path_at) - path_at);
  EXPECT_EQ(testing::read_file(rescue), "10 print \"kept\"\n");
  EXPECT_NE(log.find("(k4 --edit " + rescue + " brings it back)\n"), std::string::npos) << log;
  std::filesystem::remove_all(state);
}

// --record in the window: written when the window is closed and when the
// display is lost, each time a whole GIF that ends with what the window
// showed last.
class XvfbRecordTest : public XvfbTest {
 protected:
  void record_until(bool lost) {
    const Picture want = testing::headless_picture("gr\rcolor=12\rplot(5,5)\r");
    const std::string gif = testing::temp_path(lost ? "window-lost.gif" : "window-closed.gif");
    std::remove(gif.c_str());
    start_k4({"--record", gif});
    type_lines({"gr", "color=12", "plot(5,5)"});
    ASSERT_TRUE(testing::shows_picture(wait_for_picture(want), 0, 0, 3, want));
    if (lost) {
      xvfb_->crash();
    } else {
      close_window();
    }
    EXPECT_EQ(wait_for_exit(k4_, 10000ms), lost ? 1 : 0) << testing::read_file(log_);
    const auto recorded = testing::decode_gif(testing::read_file(gif));
    ASSERT_EQ(recorded.error, "");
    ASSERT_GE(recorded.frames.size(), 2u);
    EXPECT_EQ(recorded.rgb(recorded.frames.size() - 1), want.rgb);
  }
};

TEST_F(XvfbRecordTest, WrittenWhenTheWindowCloses) { record_until(false); }
TEST_F(XvfbRecordTest, WrittenWhenTheDisplayIsLost) { record_until(true); }

// A save that fails is in the window's title at once; the display lost
// then, the program goes to a rescue file, which k4 names.
TEST_F(XvfbTest, AFailingSaveIsInTheTitleAndALostDisplayRescuesTheProgram) {
  const std::string state = testing::temp_path("window-state");
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const std::string saved = testing::temp_path("window-rescued.txt");
  std::filesystem::remove_all(saved);
  start_k4({"--save", saved});
  type_lines({"10 print \"kept\""});
  auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(until([&] { return testing::read_file(saved) == "10 print \"kept\"\n"; }));
  std::filesystem::remove(saved);
  std::filesystem::create_directory(saved);
  type_lines({"20 goto 10"});
  const std::string said = "cannot save window-rescued.txt: Is a directory; k4 tries again";
  ASSERT_TRUE(until([&] { return x("xdotool getwindowname " + window_).find(said) != std::string::npos; }))
      << x("xdotool getwindowname " + window_);
  xvfb_->crash();
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 1) << testing::read_file(log_);
  ::unsetenv("XDG_STATE_HOME");
  const std::string log = testing::read_file(log_);
  const std::string kept = "k4: the program is kept in " + state + "/k4/window-rescued.txt.";
  const auto at = log.find(kept);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string rescue = log.substr(at + 27, log.find('\n', at) - at - 27);
  EXPECT_EQ(testing::read_file(rescue), "10 print \"kept\"\n20 goto 10\n");
  std::filesystem::remove_all(saved);
}

// Key codes of the X server's keyboard (evdev), by where the keys sit.
namespace keycode {
constexpr const char* kLeftAlt = "64";
constexpr const char* kRightAlt = "108";
constexpr const char* kShift = "50";
}  // namespace keycode

// xdotool pressing `key` while `modifier` is held down.
std::string with(const char* modifier, const std::string& key) {
  return std::string("keydown ") + modifier + " key " + key + " keyup " + modifier;
}

// The window's keyboard in this process, on the test's X server with each
// layout in turn: keys pressed by their key codes, as a keyboard sends them,
// and what reaches the machine ("d" a key going down, then the key text's
// codes; see testing::Recorder).
TEST_F(XvfbTest, EveryLayoutTypesItsOwnCharacters) {
  using namespace keycode;
  struct Row {
    std::string keys;  // xdotool's key commands
    const char* want;
  };
  const std::map<std::string, std::vector<Row>> table = {
      {"us",
       {
           {"key 24", "d 113"},                                // q
           {with(kShift, "11"), "d d 64"},                     // Shift+2: @
           {with(kLeftAlt, "24"), "d d 0,16"},                 // Alt+Q
           {with(kRightAlt, "24"), "d d 0,16"},                // right Alt is Alt here
           {with(kRightAlt, "10"), "d d 0,120"},               // Alt+1
           {with(kLeftAlt, "20"), "d d 0,130"},                // Alt+minus
           {with(kRightAlt, "65"), "d d 32"},                  // Alt+Space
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
           {"key 21 key 26", "d d 130"},                       // dead acute, e
           {with(kShift, "21") + " key 26", "d d d 138"},      // dead grave, e
           {"key 49 key 38", "d d 131"},                       // dead circumflex, a
           {"key 49 key 65", "d d 94"},                        // dead circumflex, Space: ^
           {with(kRightAlt, "48") + " key 65", "d d d 94"},    // AltGr's dead circumflex, Space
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
           {"key 34 key 26", "d d 136"},                       // dead circumflex, e
           {with(kShift, "34") + " key 31", "d d d 139"},      // dead diaeresis, i
           {with(kLeftAlt, "24"), "d d 0,30"},                 // Alt+A, the key marked A
           {with(kLeftAlt, "10"), "d d 0,120"},                // Alt+1
       }},
  };
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  for (const auto& [layout, rows] : table) {
    set_layout(layout);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("k4 keys", 0, 0, 320, 200, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_StartTextInput();
    const std::string id = x("timeout 10 xdotool search --sync --onlyvisible --name 'k4 keys'");
    x("xdotool windowfocus --sync " + id);
    KeyboardInput input;
    testing::Recorder recorder;
    const std::string end_of_row = " d 0,134";  // F12
    for (const Row& row : rows) {
      x("xdotool " + row.keys + " key 96");
      const auto limit = std::chrono::steady_clock::now() + 10s;
      while (recorder.log().find(end_of_row) == std::string::npos &&
             std::chrono::steady_clock::now() < limit) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 100)) input.handle(e, recorder);
      }
      std::string got = recorder.take();
      const auto end = got.rfind(end_of_row);
      if (end != std::string::npos) got.erase(end);
      EXPECT_EQ(got, row.want) << layout << ": xdotool " << row.keys;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
}

// The same through k4: AltGr's characters typed in a German layout are
// echoed and printed.
TEST_F(XvfbTest, AltGrCharactersReachThePrompt) {
  set_layout("de");
  const std::string text = testing::temp_path("window-altgr.txt");
  start_k4({"--screen-text", text});
  x("xdotool type --delay 5 'print \"'");
  // AltGr with Q, 7, 0 and <: @ { } |
  x("xdotool keydown 108 key 24 key 16 key 19 key 94 keyup 108");
  x("xdotool type --delay 5 '\"'");
  x("xdotool key Return");
  type_lines({"end korvel"});
  EXPECT_EQ(wait_for_exit(k4_, 10000ms), 0) << testing::read_file(log_);
  const std::string dump = testing::read_file(text);
  EXPECT_NE(dump.find("]print \"@{}|\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n@{}|"), std::string::npos) << dump;
}

}  // namespace
}  // namespace k4
