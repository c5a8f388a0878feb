// The whole machine through `k4 --headless`: key scripts in, screens out.
#include <gtest/gtest.h>

#include <algorithm>
#include <png.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <array>
#include <string>
#include <vector>

#include "k4_process.h"

namespace k4 {
namespace {

using testing::read_file;
using testing::run_k4;
using testing::temp_path;

// A 25-line screen dump built from the rows that hold something; every
// line is padded to 40 characters. `rows` are (row, text) pairs.
std::string screen(std::initializer_list<std::pair<int, std::string>> rows) {
  std::array<std::string, 25> lines;
  for (auto& [r, text] : rows) lines[r - 1] = text;
  std::string out;
  for (auto& line : lines) out += line + std::string(40 - line.size(), ' ') + "\n";
  return out;
}

std::string text_dump(const std::string& keys) {
  const auto r = run_k4({"--headless", "--screen-text", "-"}, keys);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

const std::string kTitle = std::string(14, ' ') + "Korvel K4";

TEST(Headless, StoredLineAndRun) {
  EXPECT_EQ(text_dump("10 print \"hi\"\rrun\r"),
            screen({{1, kTitle}, {5, "]10 print \"hi\""}, {6, "]run"}, {7, "hi"}, {8, "]"}}));
}

TEST(Headless, EmptyInputShowsTitleAndPrompt) {
  EXPECT_EQ(text_dump(""), screen({{1, kTitle}, {5, "]"}}));
}

TEST(Headless, LineEndsOfTextFiles) {
  const std::string program = "10 PRINT \"A\"\n20 print \"b\"\nlist\nrun\n";
  const std::string expected =
      screen({{1, kTitle},
              {5, "]10 PRINT \"A\""},
              {6, "]20 print \"b\""},
              {7, "]list"},
              {9, " 10   print \"a\""},
              {10, " 20   print \"b\""},
              {13, "]run"},
              {14, "a"},
              {15, "b"},
              {16, "]"}});
  EXPECT_EQ(text_dump(program), expected);
  std::string crlf;
  for (char c : program) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(text_dump(crlf), expected);
}

TEST(Headless, ErrorsAndMessages) {
  EXPECT_EQ(text_dump("xyz\r6501 x\rend\r"),
            screen({{1, kTitle},
                    {5, "]xyz"},
                    {6, "?Syntax Error"},
                    {8, "]6501 x"},
                    {9, "Out of memory"},
                    {10, "]end"},
                    {11, "?Syntax Error"},
                    {13, "]"}}));
}

TEST(Headless, EndKorvelStopsReadingInput) {
  const auto r = run_k4({"--headless", "--screen-text", "-"}, "end korvel\rprint \"no\"\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, screen({{1, kTitle}, {5, "]end korvel"}}));
}

TEST(Headless, CodePage437GlyphsInTheDump) {
  // Keys 1, 127, 128, 255 echoed after the prompt.
  const std::string dump = text_dump("\x01\x7f\x80\xff");
  EXPECT_EQ(dump.substr(0, dump.find('\n')), std::string(14, ' ') + "Korvel K4" + std::string(17, ' '));
  const std::string row5 = "]☺⌂Ç\u00a0" + std::string(35, ' ') + "\n";
  EXPECT_NE(dump.find(row5), std::string::npos) << dump;
}

struct Png {
  bool ok = false;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * 320 + x) * 3;
    return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
  }
};

Png read_png(const std::string& bytes) {
  Png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  if (image.width != 320 || image.height != 200) {
    png_image_free(&image);
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  return out;
}

Png png_of(const std::string& keys) {
  const auto r = run_k4({"--headless", "--screen-png", "-"}, keys);
  EXPECT_EQ(r.status, 0) << r.err;
  Png png = read_png(r.out);
  EXPECT_TRUE(png.ok);
  return png;
}

TEST(Headless, GraphicsPicture) {
  const Png png = png_of("gr\rcolor=12\rplot(0,0)\rcolor=1\rhlin(0,10),40\rcolor=14\rvlin(39,0),40\r");
  ASSERT_TRUE(png.ok);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint32_t want = 0;
      if (x >= 40 && x <= 46 && y <= 4) want = 0xFF5555;                   // light red block
      if (x >= 40 && x <= 280 && y >= 40 && y <= 44) want = 0x0000AA;      // blue bar
      if (x >= 274 && x <= 280 && y <= 160) want = 0xFFFF55;               // yellow column
      if (y >= 168) continue;  // the text window
      ASSERT_EQ(png.at(x, y), want) << x << "," << y;
    }
  // The last prompt stands on row 24, in white.
  int white = 0;
  for (int y = 184; y < 192; ++y)
    for (int x = 0; x < 8; ++x) white += png.at(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 0);
}

TEST(Headless, TextModePictureIsLightGreyOnBlack) {
  const Png png = png_of("");
  ASSERT_TRUE(png.ok);
  int grey = 0, other = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const auto c = png.at(x, y);
      if (c == 0xAAAAAA) {
        ++grey;
        // Only the title (row 1, columns 15-23) and the prompt (row 5, column 1).
        const bool title = y < 8 && x >= 112 && x < 184;
        const bool prompt = y >= 32 && y < 40 && x < 8;
        EXPECT_TRUE(title || prompt) << x << "," << y;
      } else if (c != 0) {
        ++other;
      }
    }
  EXPECT_GT(grey, 50);
  EXPECT_EQ(other, 0);
}

TEST(Headless, DumpsToFilesAndFailures) {
  const std::string text = temp_path("screen.txt"), png = temp_path("screen.png");
  auto r = run_k4({"--headless", "--screen-text", text, "--screen-png", png}, "gr\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(text).size(), 25u * 41u);
  EXPECT_TRUE(read_png(read_file(png)).ok);

  r = run_k4({"--headless", "--screen-text", "/nonexistent/dir/x.txt"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/dir/x.txt"), std::string::npos);
}

TEST(Headless, RandomBytesNeverHurt) {
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += char(x >> 24);
  }
  const auto r = run_k4({"--headless", "--screen-text", "-"}, noise);
  EXPECT_EQ(r.status, 0) << r.err;
  // Whatever was typed, the dump is the whole screen: 25 rows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 25) << r.out;
}

// Piped bytes give the same screen however they are cut into reads: whole,
// a byte per read, and cut at random (each piece read before the next is
// written), a CR LF split between two reads included.
TEST(Headless, PipedBytesCutAnywhereGiveTheSameScreen) {
  std::string bytes;
  for (int i = 1; i <= 12; ++i) bytes += "print " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
  bytes += "10 print \"a\"\r\n\r\nlist\r\n";
  const std::string whole = text_dump(bytes);
  auto cut_into = [&](const std::vector<std::size_t>& cuts) {
    testing::Running k4({"--headless", "--screen-text", "-"});
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      k4.type(bytes.substr(at, cut - at));
      EXPECT_TRUE(k4.wait_until_idle());
      at = cut;
    }
    k4.type(bytes.substr(at));
    k4.close_input();
    EXPECT_EQ(k4.wait(), 0);
    return k4.out();
  };
  std::vector<std::size_t> every_byte, between_cr_and_lf, random;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    every_byte.push_back(i);
    if (bytes[i - 1] == '\r' && bytes[i] == '\n') between_cr_and_lf.push_back(i);
  }
  std::uint32_t x = 2026;
  for (std::size_t at = 0;;) {
    x = x * 1664525u + 1013904223u;
    at += 1 + (x >> 24) % 9;
    if (at >= bytes.size()) break;
    random.push_back(at);
  }
  EXPECT_EQ(cut_into(between_cr_and_lf), whole);
  EXPECT_EQ(cut_into(random), whole);
  EXPECT_EQ(cut_into(every_byte), whole);
}

// An endless run is stopped by SIGINT with the store intact; at the prompt
// SIGINT, and anywhere SIGTERM, ends k4 with status 0 and its dumps written.
TEST(Headless, SignalsStopARunOrEndK4) {
  testing::Running k4({"--headless", "--screen-text", "-"});
  k4.type("10 goto 10\rrun\r");
  ASSERT_TRUE(k4.wait_until_busy());
  k4.signal(SIGINT);
  k4.type("list\r");
  ASSERT_TRUE(k4.wait_until_idle());
  k4.signal(SIGINT);
  EXPECT_EQ(k4.wait(), 0);
  EXPECT_NE(k4.out().find(" 10   goto 10"), std::string::npos) << k4.out();

  testing::Running endless({"--headless", "--screen-text", "-"});
  endless.type("10 goto 10\rrun\r");
  ASSERT_TRUE(endless.wait_until_busy());
  endless.signal(SIGTERM);
  EXPECT_EQ(endless.wait(), 0);
  EXPECT_NE(endless.out().find("]run"), std::string::npos) << endless.out();
}

// Every signal that would end k4 headless: those that ask it to leave save
// the program first; the fatal ones end it at once (the file holds what an
// earlier save wrote, if any).
TEST(Headless, SignalsThatLeaveSaveAndFatalOnesDoNot) {
  struct Case {
    int signo;
    bool saves;
  };
  const Case cases[] = {
      {SIGINT, true},   {SIGTERM, true},  {SIGHUP, true},  {SIGQUIT, true},   {SIGUSR1, true},
      {SIGUSR2, true},  {SIGALRM, true},  {SIGVTALRM, true}, {SIGPROF, true}, {SIGXCPU, true},
      {SIGPIPE, true},  {SIGSEGV, false}, {SIGBUS, false},  {SIGILL, false},
      {SIGFPE, false},  {SIGABRT, false}, {SIGTRAP, false}, {SIGSYS, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signo));
    const std::string saved = temp_path("signal-" + std::to_string(c.signo) + ".txt");
    testing::Running k4({"--headless", "--save", saved});
    k4.type("10 print \"kept\"\r");
    ASSERT_TRUE(k4.wait_until_idle());
    k4.signal(c.signo);
    const int status = k4.wait();
    if (c.saves) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file(saved), "10 print \"kept\"\n");
    } else {  // the file is as the last save before the signal left it, if any
      EXPECT_NE(status, 0);
      if (::access(saved.c_str(), F_OK) == 0) {
        EXPECT_EQ(read_file(saved), "10 print \"kept\"\n");
      }
    }
  }
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
  auto r = run_k4({"--help"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--headless"), std::string::npos);
  r = run_k4({"--version"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("k4 ", 0), 0u);
  r = run_k4({"--bogus"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace k4
