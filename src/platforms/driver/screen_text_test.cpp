/*
 * Checks the text dump in the three display modes. Each test draws on a screen, has the shape of
 * the whole dump checked first, then compares single lines, whose index is the row less one.
 */
#include "platforms/driver/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k4 {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // Kept as a line of its own, so that the count of lines shows stray text after the last newline.
  if (start != text.size()) lines.push_back(text.substr(start));  // an unended last line
  return lines;
}

std::size_t characters(const std::string& utf8) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: é, two bytes long, adds
  // one.
  for (unsigned char byte : utf8) n += (byte & 0xC0) != 0x80;
  return n;
}

// The text must not have more characters than the width, as the subtraction is unsigned.
std::string padded(std::string text, std::size_t width = 40) {
  return text + std::string(width - characters(text), ' ');
}

void expect_shape(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 25u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(characters(lines[i]), 40u) << "line " << i + 1;
}

TEST(TextDump, TextModeLines) {
  Screen s;
  s.set_display_mode(DisplayMode::TextMode);
  s.set_text_window(1, 25);
  s.move_cursor(1, 1);
  s.print_text("HELLO");
  s.move_cursor(3, 2);
  s.print_text("\x82\xC9\xDB\xFF!");  // é ╔ █ no-break space !
  // The word fills columns 36 to 38, so 35 blanks come before it and two after.
  s.move_cursor(25, 36);
  s.print_text("END");

  const std::string text = screen_text(s);
  expect_shape(text);
  const auto lines = lines_of(text);
  EXPECT_EQ(lines[0], padded("HELLO"));
  EXPECT_EQ(lines[1], padded(""));
  EXPECT_EQ(lines[2], padded(" é╔█\u00A0!"));
  EXPECT_EQ(lines[24], padded("                                   END"));
}

TEST(TextDump, StartupScreenGivesItsFirstFortyColumns) {
  Screen s;
  ASSERT_EQ(s.mode(), DisplayMode::StartupMode);
  // The b's begin at column 41, the first one the dump leaves out.
  const std::string wide = std::string(40, 'a') + std::string(30, 'b');
  s.print_text(wide);
  const std::string text = screen_text(s);
  expect_shape(text);
  EXPECT_EQ(lines_of(text)[0], std::string(40, 'a'));
}

TEST(TextDump, GraphicsModeGivesTheCells) {
  Screen s;
  s.set_display_mode(DisplayMode::GraphicsMode);
  s.fill_box(0, 0, 319, 199, 9);
  s.move_cursor(2, 1);
  s.print_text("READY");
  const std::string text = screen_text(s);
  expect_shape(text);
  EXPECT_EQ(lines_of(text)[1], padded("READY"));
}

}  // namespace
}  // namespace k4
