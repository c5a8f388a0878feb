// The whole k4 binary in a default xterm on a private X server: keys typed
// with xdotool, the window photographed with ImageMagick's import.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "k4_process.h"
#include "tmux_pane.h"
#include "xvfb_server.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::file_text;
using testing::have_program;
using testing::output_of;
using testing::shell_quoted;

struct Photo {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row-major
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// A binary PPM (P6, maximum 255), as import writes it.
Photo read_ppm(const std::string& bytes) {
  Photo photo;
  std::istringstream in(bytes);
  std::string magic;
  int max = 0;
  in >> magic >> photo.width >> photo.height >> max;
  in.get();
  if (magic != "P6" || max != 255 || photo.width <= 0 || photo.height <= 0) return Photo{};
  std::vector<unsigned char> raw(static_cast<std::size_t>(photo.width) * photo.height * 3);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  if (!in) return Photo{};
  for (std::size_t i = 0; i < raw.size(); i += 3)
    photo.rgb.push_back(std::uint32_t(raw[i]) << 16 | std::uint32_t(raw[i + 1]) << 8 | raw[i + 2]);
  return photo;
}

int red(std::uint32_t c) { return c >> 16 & 0xFF; }
int green(std::uint32_t c) { return c >> 8 & 0xFF; }
int blue(std::uint32_t c) { return c & 0xFF; }

constexpr int kRows = 25, kColumns = 80;  // the xterm's size

class InXterm : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xterm", "xdotool", "import"})
      if (!have_program(p)) GTEST_SKIP() << p << " is not installed";
    if (server_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    char folder[] = "/tmp/k4-xterm-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override {
    if (xterm_ > 0) ::kill(xterm_, SIGKILL);
    if (!dir_.empty()) std::system(("rm -rf " + shell_quoted(dir_)).c_str());
  }

  std::string x(const std::string& command) const {
    return output_of("DISPLAY=" + server_.display() + " " + command + " 2>/dev/null");
  }

  // An xterm as it comes (TERM=xterm, Alt as a character), in a UTF-8
  // locale, running `script` with sh.
  void start_xterm(const std::string& script) {
    std::ofstream(dir_ + "/run.sh") << script;
    xterm_ = ::fork();
    if (xterm_ == 0) {
      ::setenv("DISPLAY", server_.display().c_str(), 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::unsetenv("COLORTERM");
      const std::string script_path = dir_ + "/run.sh";
      ::execlp("xterm", "xterm", "-fa", "DejaVu Sans Mono", "-fs", "12", "-geometry", "80x25", "-e", "sh",
               script_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    window_ = x("timeout 10 xdotool search --sync --onlyvisible --pid " + std::to_string(xterm_) + " | head -1");
    while (!window_.empty() && window_.back() == '\n') window_.pop_back();
    ASSERT_FALSE(window_.empty()) << "no xterm window";
    x("xdotool windowfocus --sync " + window_);
  }

  Photo photo(const std::string& png_copy = "") const {
    const std::string path = dir_ + "/shot.ppm";
    x("import -window " + window_ + " -depth 8 ppm:" + path);
    if (!png_copy.empty()) x("import -window " + window_ + " png:" + png_copy);
    return read_ppm(file_text(path));
  }

  // Photographs until `done` holds for the picture, for up to ten seconds.
  Photo wait_for_photo(const std::function<bool(const Photo&)>& done) const {
    Photo shot;
    for (int i = 0; i < 50; ++i) {
      shot = photo();
      if (shot.width > 0 && done(shot)) break;
      std::this_thread::sleep_for(200ms);
    }
    return shot;
  }

  void type(const std::string& text) const { x("xdotool type --delay 10 " + shell_quoted(text)); }
  void keys(const std::string& names) const { x("xdotool key --delay 10 " + names); }
  void line(const std::string& text) const {
    type(text);
    keys("Return");
  }

  bool wait_for_file(const std::string& name) const {
    for (int i = 0; i < 100; ++i) {
      if (::access((dir_ + "/" + name).c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  testing::XvfbServer server_;
  std::string dir_, window_;
  pid_t xterm_ = -1;
};

// The colour at the centre of the upper or lower half of a terminal cell.
std::uint32_t half_of_cell(const Photo& p, int row, int column, bool lower) {
  const double cell_w = double(p.width) / kColumns, cell_h = double(p.height) / kRows;
  return p.at(int((column + 0.5) * cell_w), int((row + (lower ? 0.75 : 0.25)) * cell_h));
}

// In a default xterm Alt+a and Alt+1 give the machine's Alt codes, because
// k4 asks for Alt as an Esc prefix, and the xterm has its own setting back
// afterwards; blocks show in the terminal's colours.
TEST_F(InXterm, AltKeysGiveTheirCodesAndGraphicsShow) {
  const std::string saved = dir_ + "/saved.txt";
  // The status file comes last, whole (moved into place), so that what
  // is written before it is there once it is.
  start_xterm("stty -g > " + dir_ + "/stty.before\n" + testing::k4_binary() + " --save " + saved +
              "\nstatus=$?\nstty -g > " + dir_ + "/stty.after\necho $status > " + dir_ + "/status.tmp\nmv " +
              dir_ + "/status.tmp " + dir_ + "/status\n" +
              "read -r typed; printf %s \"$typed\" | od -An -tx1 > " + dir_ + "/typed.tmp\n" + "mv " + dir_ +
              "/typed.tmp " + dir_ + "/typed\nsleep 600\n");
  auto reddish = [](std::uint32_t c) { return red(c) > 180 && green(c) < 90 && blue(c) < 90; };
  auto greenish = [](std::uint32_t c) { return red(c) < 90 && green(c) > 150 && blue(c) < 90; };
  auto yellowish = [](std::uint32_t c) { return red(c) > 180 && green(c) > 180 && blue(c) < 90; };
  auto black = [](std::uint32_t c) { return red(c) < 40 && green(c) < 40 && blue(c) < 40; };
  // Drawn, so the modes it asks for are set: the machine's black screen
  // stands in the xterm's white.
  const Photo started = wait_for_photo([&](const Photo& p) {
    return black(half_of_cell(p, 0, 25, false)) && black(half_of_cell(p, 12, 50, true)) &&
           !black(half_of_cell(p, 12, 10, true));
  });
  ASSERT_TRUE(black(half_of_cell(started, 12, 50, true))) << "k4 did not draw";

  type("10 ");
  keys("alt+a alt+1 Return");
  line("gr");
  line("color=12");
  line("hlin(0,0),40");
  line("color=14");
  line("vlin(39,0),40");
  line("color=2");
  line("plot(5,5)");
  const std::string png = testing::temp_path("xterm-graphics.png");
  // hlin(0,0),40 is the upper half of the first row, light red: bold red in
  // xterm's 8 colours; column 39 is yellow from top to bottom.
  const Photo shot = wait_for_photo([&](const Photo& p) { return greenish(half_of_cell(p, 2, 25, true)); });
  ASSERT_TRUE(greenish(half_of_cell(shot, 2, 25, true))) << "plot(5,5) not shown";
  photo(png);
  std::printf("xterm with k4's graphics: %s\n", png.c_str());
  for (int column = 20; column < 59; ++column) {
    EXPECT_TRUE(reddish(half_of_cell(shot, 0, column, false))) << column << std::hex << " "
                                                              << half_of_cell(shot, 0, column, false);
    EXPECT_TRUE(black(half_of_cell(shot, 0, column, true))) << column;
  }
  for (int row = 0; row < 20; ++row) {
    EXPECT_TRUE(yellowish(half_of_cell(shot, row, 59, false))) << row;
    EXPECT_TRUE(yellowish(half_of_cell(shot, row, 59, true))) << row;
  }
  EXPECT_TRUE(black(half_of_cell(shot, 2, 24, true)));  // beside plot(5,5)
  EXPECT_TRUE(black(half_of_cell(shot, 10, 30, false)));

  line("end korvel");
  ASSERT_TRUE(wait_for_file("status"));
  EXPECT_EQ(file_text(dir_ + "/status"), "0\n");
  EXPECT_EQ(file_text(dir_ + "/stty.after"), file_text(dir_ + "/stty.before"));
  // The same keys as the machine's codes, typed in headless: the same store.
  const std::string reference = dir_ + "/reference.txt";
  const auto r = testing::run_k4({"--headless", "--save", reference}, std::string("10 \0\x1e\0x\r", 9));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_text(saved), file_text(reference));
  EXPECT_FALSE(file_text(saved).empty());

  // The xterm sends Alt as a character again, as it did before k4.
  keys("alt+a Return");
  ASSERT_TRUE(wait_for_file("typed"));
  EXPECT_EQ(file_text(dir_ + "/typed"), " c3 a1\n");
}

}  // namespace
}  // namespace k4
