// The window platform in-process on SDL's offscreen driver: typed keys
// through SDL's event queue into a real machine, the picture read back from
// the renderer.
#include "platforms/window/window_platform.h"

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <thread>

#include "support/window_test_support.h"

namespace k4 {
namespace {

using testing::Picture;

void push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }

void push_key(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym = {scancode, sym, mod, 0};
  push(e);
  e.type = SDL_KEYUP;
  push(e);
}

// Types the script as X11 would report it: CR as the Enter key, every
// other character as a key-down followed by its text.
void type(const std::string& script) {
  for (char c : script) {
    if (c == '\r') {
      push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, 0);
      continue;
    }
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.keysym.sym = c >= 'a' && c <= 'z' ? SDL_Keycode(c) : SDL_Keycode(SDLK_UNKNOWN);
    push(down);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.text[0] = c;
    push(text);
  }
}

class WindowPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_unseen_sdl_drivers();
    if (audio_driver) ::setenv("SDL_AUDIODRIVER", audio_driver, 1);
    std::string error;
    WindowSettings settings;
    settings.scale = 3;
    platform = WindowPlatform::open(settings, error);
    ASSERT_TRUE(platform) << error;
  }

  // One turn of the loop drive() runs; false once the driver is done.
  bool turn() {
    platform->collect(driver);
    const Step step = driver.step(Clock::now());
    if (step.present) platform->present(View{driver.screen(), driver.focus_row()});
    return !step.exited;
  }

  // Collects and steps until every typed key is handled and the machine
  // waits at the prompt (or `limit` turns have run).
  MachineStatus settle(int limit = 100000) {
    for (int i = 0; i < limit; ++i) {
      if (!turn()) return MachineStatus::Exited;
      if (driver.status() != MachineStatus::Busy && driver.typed_waiting() == 0 &&
          SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0)
        break;
    }
    platform->present(View{driver.screen(), driver.focus_row()});
    return driver.status();
  }

  Picture shown() {
    Picture p;
    auto argb = platform->capture(p.width, p.height);
    for (auto px : argb) p.rgb.push_back(px & 0xFFFFFF);
    return p;
  }

  std::string row_text(int row) {
    std::string s;
    for (int c = 1; c <= machine.screen().width(); ++c) {
      const auto code = machine.screen().cell(row, c);
      s += code ? char(code) : ' ';
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  std::string screen_dump() {
    std::string s;
    for (int r = 1; r <= kTextRows; ++r) s += row_text(r) + "\n";
    return s;
  }

  // What the machine's screen shows now, as the picture of test_picture.h.
  Picture machine_picture() {
    Picture p{kPixelWidth, kPixelHeight, {}};
    for (std::uint8_t index : render_frame(driver.screen())) p.rgb.push_back(kPalette[index & 15]);
    return p;
  }

  std::unique_ptr<WindowPlatform> platform;
  const char* audio_driver = nullptr;  // instead of the silent one
  Machine machine;
  Driver driver{machine};

  // The window at 3x shows the headless picture of the same keys; so does
  // a window resized to an odd size, centred.
  void expect_headless_picture(const std::string& script) {
    type(script);
    ASSERT_EQ(settle(), MachineStatus::WaitingForKey);
    const Picture want = testing::headless_picture(script);
    const Picture at3 = shown();
    ASSERT_EQ(at3.width, 960);
    ASSERT_EQ(at3.height, 600);
    EXPECT_TRUE(testing::shows_picture(at3, 0, 0, 3, want));

    SDL_SetWindowSize(platform->window(), 1000, 700);
    settle();
    const Picture resized = shown();
    ASSERT_EQ(resized.width, 1000);
    EXPECT_TRUE(testing::shows_picture(resized, 20, 50, 3, want));
    EXPECT_EQ(resized.at(10, 10), 0u);  // the border is black
  }

  // A window smaller than the picture (no window manager keeps it from
  // that) shows it at 1x, cut, and keeps the input line in view: the
  // prompt at the bottom, then the end of a long line being typed.
  void expect_cut_picture_following_the_cursor() {
    std::string script;
    for (int i = 1; i <= 12; ++i) script += "print " + std::to_string(i) + "\r";
    type(script);
    ASSERT_EQ(settle(), MachineStatus::WaitingForKey);
    ASSERT_EQ(driver.focus_row(), 24) << screen_dump();
    // SDL itself keeps to the smallest size k4 asks for; an X server
    // without a window manager does not.
    SDL_SetWindowMinimumSize(platform->window(), 1, 1);
    SDL_SetWindowSize(platform->window(), 100, 100);
    settle();
    Picture shot = shown();
    ASSERT_EQ(shot.width, 100);
    ASSERT_EQ(shot.height, 100);
    EXPECT_TRUE(testing::shows_cut_picture(shot, 0, -92, machine_picture()));

    type(std::string(30, 'x'));  // "]" and 30 x: the cell after them at x = 248
    settle();
    shot = shown();
    EXPECT_TRUE(testing::shows_cut_picture(shot, -156, -92, machine_picture()));
  }
};

TEST_F(WindowPlatformTest, TextModeAsTheHeadlessPicture) {
  EXPECT_EQ(platform->picture_way(), "surface");
  expect_headless_picture("10 print \"hi\"\rlist\rrun\rprint \"abc\"\r");
}

TEST_F(WindowPlatformTest, BelowOneScaleTheCutPictureFollowsTheCursor) {
  expect_cut_picture_following_the_cursor();
}

// The picture goes where the window is in sight (a frame smaller than the
// window cuts it off), and fills whatever part comes into sight, in both
// ways of drawing.
TEST(WindowPicture, FillsThePartInSight) {
  testing::use_unseen_sdl_drivers();
  for (const char* renderer : {"", "software"}) {
    ::setenv("SDL_RENDER_DRIVER", renderer, 1);
    WindowPicture::prepare();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("k4 sight", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
      WindowPicture picture;
      std::string error;
      ASSERT_TRUE(picture.open(window, error)) << error;
      Pixels frame;
      for (int i = 0; i < kPixelWidth * kPixelHeight; ++i) frame[i] = std::uint8_t(i % kPixelWidth / 8 % 16);
      Picture want{kPixelWidth, kPixelHeight, {}};
      for (std::uint8_t index : frame) want.rgb.push_back(kPalette[index]);
      for (const Rect sight : {Rect{0, 0, 100, 100}, Rect{0, 0, 150, 100}, Rect{20, 10, 150, 100}}) {
        picture.set_sight(sight);
        picture.show(frame, Shape::Square, true, Rect{0, 0, 8, 8});
        int w = 0, h = 0;
        const auto argb = picture.capture(Shape::Square, w, h);
        ASSERT_EQ(w, 320);
        Picture part{sight.width, sight.height, {}};
        for (int y = sight.y; y < sight.y + sight.height; ++y)
          for (int x = sight.x; x < sight.x + sight.width; ++x) part.rgb.push_back(argb[y * w + x] & 0xFFFFFF);
        EXPECT_TRUE(testing::shows_cut_picture(part, 0, 0, want))
            << (*renderer ? renderer : "surface") << ", " << sight.width << "x" << sight.height << "+"
            << sight.x << "+" << sight.y;
      }
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
  ::unsetenv("SDL_RENDER_DRIVER");
}

// Each frame draws only what changed since the one before; together they
// make the whole picture, text and blocks, scrolled rows included.
TEST_F(WindowPlatformTest, FramesOfWhatChangedAddUpToTheHeadlessPicture) {
  const std::string script =
      "gr\rcolor=12\rplot(5,5)\rcolor=9\rvlin(39,0),40\rhlin(0,39),3\rprint \"ab\"\rhome\rprint \"c\"\r";
  for (char c : script) {
    type(std::string(1, c));
    settle();
  }
  EXPECT_TRUE(testing::shows_picture(shown(), 0, 0, 3, testing::headless_picture(script)));
}

TEST_F(WindowPlatformTest, GraphicsModeAsTheHeadlessPicture) {
  expect_headless_picture(
      "gr\rcolor=12\rplot(5,5)\rhlin(0,10),40\rcolor=9\rvlin(39,0),40\rprint \"ok\"\r");
}

TEST_F(WindowPlatformTest, CtrlCStopsAnEndlessRunAndKeepsEarlierKeys) {
  type("10 goto 10\rrun\r");
  ASSERT_EQ(settle(50), MachineStatus::Busy);
  ASSERT_TRUE(machine.running_program());
  type("x");
  push_key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL);
  EXPECT_EQ(settle(), MachineStatus::WaitingForKey);
  EXPECT_FALSE(machine.running_program());
  EXPECT_EQ(machine.store().line_count(), 1);
  const int row = 7;  // title, blank rows, "]10 goto 10", "]run"
  EXPECT_EQ(row_text(row), "]x") << screen_dump();  // Ctrl+C itself was not queued

  // At the prompt Ctrl+C is a key (character 3 starts no run, and a
  // modifier alone changes nothing).
  push_key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
  EXPECT_EQ(settle(), MachineStatus::WaitingForKey);
  EXPECT_EQ(row_text(row), "]x");
}

// A long program, numbered 1 to `lines`, with the given line end.
std::string numbered_program(int lines, const char* line_end) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += std::to_string(n) + " print \"" + std::to_string(n) + "\"" + line_end;
  return text;
}

// Runs the window's loop until the store holds `lines` lines and the
// machine waits at the prompt with nothing left to type.
bool typed_in(WindowPlatform& platform, Driver& driver, int lines) {
  for (int i = 0; i < 2'000'000; ++i) {
    platform.collect(driver);
    if (driver.step(Clock::now()).exited) return false;
    if (driver.status() == MachineStatus::WaitingForKey && driver.store().line_count() == lines &&
        driver.typed_waiting() == 0 && driver.machine().keys_waiting() == 0)
      return true;
  }
  return false;
}

TEST_F(WindowPlatformTest, PastingTypesEveryLineIn) {
  driver.key_pressed({PhysicalKey::ShiftLeft});  // past the start-up pause
  ASSERT_EQ(settle(), MachineStatus::WaitingForKey);
  // UTF-8 in the clipboard arrives as code page 437: the "é" is code 130.
  ASSERT_EQ(SDL_SetClipboardText((numbered_program(6500, "\r\n") + "6500 print \"\xc3\xa9\"\n").c_str()), 0);
  push_key(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL | KMOD_LSHIFT);
  ASSERT_TRUE(typed_in(*platform, driver, 6500));
  EXPECT_EQ(machine.store().slot(1), "print \"1\"");
  EXPECT_EQ(machine.store().slot(6499), "print \"6499\"");
  EXPECT_EQ(machine.store().slot(6500), "print \"\x82\"");
  EXPECT_EQ(row_text(driver.focus_row()), "]");  // Ctrl+Shift+V itself typed nothing
}

TEST_F(WindowPlatformTest, MiddleButtonPastesAndADroppedFileIsTypedIn) {
  driver.key_pressed({PhysicalKey::ShiftLeft});
  ASSERT_EQ(settle(), MachineStatus::WaitingForKey);
  ASSERT_EQ(SDL_SetClipboardText("10 print \"a\"\n"), 0);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_MIDDLE;
  push(click);
  ASSERT_TRUE(typed_in(*platform, driver, 1));

  const std::string path = testing::temp_path("dropped.txt");
  { std::ofstream(path, std::ios::binary) << numbered_program(300, "\n"); }
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup(path.c_str());
  push(drop);
  ASSERT_TRUE(typed_in(*platform, driver, 300));
  EXPECT_EQ(machine.store().slot(10), "print \"10\"");  // replaced by the file's line 10
}

// SDL_RENDER_DRIVER names a renderer: SDL's draws the same picture.
class WindowRendererTest : public WindowPlatformTest {
 protected:
  void SetUp() override {
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    WindowPlatformTest::SetUp();
  }
  void TearDown() override { ::unsetenv("SDL_RENDER_DRIVER"); }
};

TEST_F(WindowRendererTest, GraphicsModeAsTheHeadlessPicture) {
  EXPECT_EQ(platform->picture_way(), "software");
  expect_headless_picture("gr\rcolor=14\rplot(0,0)\rhlin(3,30),39\rprint \"sdl\"\r");
}

TEST_F(WindowRendererTest, BelowOneScaleTheCutPictureFollowsTheCursor) {
  expect_cut_picture_following_the_cursor();
}

TEST_F(WindowPlatformTest, ClosingTheWindowLeaves) {
  type("gr\r");
  settle();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  platform->collect(driver);
  EXPECT_TRUE(driver.left());
}

TEST_F(WindowPlatformTest, BellBeeps) {
  Screen screen;
  platform->present(View{screen, 1});
  EXPECT_EQ(platform->bell().queued(), 0u);
  screen.print_text("\a");
  platform->present(View{screen, 1, {}, true});
  EXPECT_GT(platform->bell().queued(), 0u);
  EXPECT_EQ(shown().at(0, 0), 0u) << "a bell that sounds does not flash";
}

// Without a sound device the bell is seen: a white frame around the picture
// that goes away again by itself, the wait ending for it.
class SilentWindowTest : public WindowPlatformTest {
 protected:
  SilentWindowTest() { audio_driver = "no-such-sound"; }
};

TEST_F(SilentWindowTest, BellFlashesTheBorder) {
  Screen screen;
  platform->present(View{screen, 1});
  const Picture before = shown();
  ASSERT_EQ(before.at(0, 0), 0u);
  screen.print_text("\a");
  platform->present(View{screen, 1, {}, true});
  EXPECT_EQ(platform->bell().queued(), 0u);
  Picture flashed = shown();
  EXPECT_EQ(flashed.at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(flashed.at(959, 599), 0xFFFFFFu);
  EXPECT_EQ(flashed.at(480, 300), before.at(480, 300)) << "the picture stays inside";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shown().at(0, 0) != 0u && std::chrono::steady_clock::now() < limit) {
    Step step;
    step.deadline = limit;
    platform->wait(step);
    platform->collect(driver);
  }
  EXPECT_EQ(shown().rgb, before.rgb) << "the flash ends";
  EXPECT_LT(std::chrono::steady_clock::now(), limit);
}

TEST_F(WindowPlatformTest, IdleWaitSleeps) {
  settle();
  const auto cpu0 = std::clock();
  const auto t0 = std::chrono::steady_clock::now();
  Step step;
  step.deadline = t0 + std::chrono::milliseconds(300);
  platform->wait(step);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(290));  // SDL counts whole milliseconds
  EXPECT_LT(waited, std::chrono::seconds(10));  // woken by the deadline, not by chance
  // Far below the 300 ms of a loop that spins.
  EXPECT_LT(double(std::clock() - cpu0) / CLOCKS_PER_SEC, 0.1);
}

}  // namespace
}  // namespace k4

namespace k4 {
namespace {

// With standard input from a pipe its bytes are the keys, and its end ends
// k4, as everywhere else.
TEST(WindowProgram, PipedInputIsTypedAndItsEndEndsK4) {
  testing::use_unseen_sdl_drivers();
  // SDL keeps memory in the libraries it unloads; k4's own leaks are
  // checked by the headless tests.
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const auto r = testing::run_k4({"--window", "--screen-text", "-"}, "10 print \"piped\"\nrun\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\npiped "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace k4
