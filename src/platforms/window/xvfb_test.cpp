// The whole program in a real X server (Xvfb): `k4 --window` typed into
// with xdotool, its window photographed with ImageMagick's import.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "xvfb_server.h"

// Last: its macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::Picture;

using testing::have_program;
using testing::wait_for_exit;

// k4 on the server, with SDL's own drivers for it.
pid_t spawn(const std::vector<std::string>& args, const std::string& display, const std::string& log) {
  // Under AddressSanitizer: the X11 and D-Bus libraries that SDL loads keep
  // allocations to the end, which LeakSanitizer reports from modules it can
  // no longer name. k4's own code is leak-checked by the offscreen tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  return testing::spawn_on_display(args, display, log,
                                   {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy",
                                    "ASAN_OPTIONS=" + options});
}

int wait_for(pid_t pid, std::chrono::milliseconds limit) { return wait_for_exit(pid, limit); }

// CPU time (user + system) of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xdotool", "import"})
      if (!have_program(p)) GTEST_SKIP() << p << " is not installed";
    xvfb_ = std::make_unique<testing::XvfbServer>();
    display_ = xvfb_->display();
    if (display_.empty()) GTEST_SKIP() << "Xvfb did not start";
  }

  void TearDown() override {
    if (k4_ > 0 && wait_for(k4_, 0ms) < 0) {
      ::kill(k4_, SIGKILL);
      wait_for(k4_, 5000ms);
    }
    xvfb_.reset();
  }

  std::string x(const std::string& command) { return xvfb_->run(command); }

  // Starts k4 in a window and waits until the window is mapped.
  void start_k4(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {testing::k4_binary(), "--window"};
    args.insert(args.end(), extra.begin(), extra.end());
    log_ = testing::temp_path("window-" + std::to_string(::getpid()) + ".log");
    k4_ = spawn(args, display_, log_);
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

  std::unique_ptr<testing::XvfbServer> xvfb_;
  pid_t k4_ = -1;
  std::string display_, window_, log_;
};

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

  type_lines({"end korvel"});
  EXPECT_EQ(wait_for(k4_, 10000ms), 0) << testing::read_file(log_);
  // The picture written at exit is the last one shown.
  EXPECT_EQ(testing::read_png_bytes(testing::read_file(png)).rgb,
            testing::headless_picture(script + "end korvel\r").rgb);
}

// Long enough for the window to take typed keys in, also in a slow
// (sanitizer) build on a busy machine.
constexpr auto kSettle = 1000ms;

TEST_F(XvfbTest, EndlessRunStopsWithCtrlCAndTheWindowCloses) {
  const std::string text = testing::temp_path("window-exit.txt");
  start_k4({"--screen-text", text});
  type_lines({"10 goto 10", "run"});
  std::this_thread::sleep_for(kSettle);
  x("xdotool type --delay 5 'x'");  // waits in the queue during the run
  x("xdotool key ctrl+c");
  std::this_thread::sleep_for(kSettle);
  type_lines({"", "run"});  // Enter ends the line "x"; then a second run
  std::this_thread::sleep_for(kSettle);
  close_window();  // during the second endless run
  EXPECT_EQ(wait_for(k4_, 10000ms), 0) << testing::read_file(log_);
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
  std::this_thread::sleep_for(300ms);
  ::kill(k4_, SIGTERM);
  EXPECT_EQ(wait_for(k4_, 10000ms), 0) << testing::read_file(log_);
}

}  // namespace
}  // namespace k4
