/*
 * Known content goes onto a Screen or into a hand-made frame, and the result is compared with a
 * picture worked out separately from glyph bits, the surface or the palette. The text tests share
 * one cell-by-cell check, which reads the screen back through cell().
 */
#include "platforms/driver/framebuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "console/font.h"

namespace k4 {
namespace {

Screen text_screen() {
  Screen s;
  s.set_display_mode(DisplayMode::TextMode);
  s.set_text_window(1, 25);
  return s;
}

// Every cell of rows 1-25, columns 1-40 must be its glyph in the text
// colour on black.
void expect_cells_drawn(const Screen& s, const Pixels& frame) {
  for (int row = 1; row <= kTextRows; ++row)
    for (int column = 1; column <= kTextColumns; ++column) {
      const Glyph& g = glyph(s.cell(row, column));
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // Cell (3, 5) starts at x = 32, y = 16, which is frame index 16 * 320 + 32 = 5152.
          const int px = 8 * (column - 1) + x, py = 8 * (row - 1) + y;
          // The high bit is the leftmost pixel: x = 0 tests 0x80, x = 7 tests 0x01.
          const std::uint8_t want = (g[y] & (0x80 >> x)) ? kTextColour : 0;
          // A failure here leaves only this helper; the calling test carries on.
          ASSERT_EQ(frame[py * kPixelWidth + px], want)
              << "cell " << row << "," << column << " pixel " << x << "," << y;
        }
    }
}

TEST(Framebuffer, TextCellsAreTheirGlyphs) {
  const struct {
    int row, column;
    std::string text;
  } cases[] = {{1, 1, "A"}, {3, 5, "Hi\xDB"}, {24, 38, "xyz"}, {25, 40, "\xC9"}};
  for (const auto& k : cases) {
    Screen s = text_screen();
    s.move_cursor(k.row, k.column);
    s.print_text(k.text);
    // The cast keeps bytes such as 0xDB from comparing as negative where char is signed.
    ASSERT_EQ(s.cell(k.row, k.column), static_cast<std::uint8_t>(k.text[0]));
    const Pixels frame = render_frame(s);
    expect_cells_drawn(s, frame);
    // The first character's top-left pixel block is where the cell says.
    const Glyph& g = glyph(static_cast<std::uint8_t>(k.text[0]));
    int lit = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        lit += frame[(8 * (k.row - 1) + y) * kPixelWidth + 8 * (k.column - 1) + x] == kTextColour;
    int ink = 0;
    for (auto bits : g) ink += __builtin_popcount(bits);
    EXPECT_EQ(lit, ink) << k.text;
    // A blank glyph would pass the equality above with 0 on both sides.
    EXPECT_GT(lit, 0);
  }
}

TEST(Framebuffer, StartupScreenShowsItsFirstFortyColumns) {
  Screen s;
  ASSERT_EQ(s.mode(), DisplayMode::StartupMode);
  // The dots fill columns 1-40, so a W in the frame would mean the wrong columns were drawn.
  s.print_text(std::string(40, '.') + std::string(20, 'W'));
  ASSERT_EQ(s.cell(1, 41), 'W');
  expect_cells_drawn(s, render_frame(s));
}

TEST(Framebuffer, GraphicsFrameIsTheSurface) {
  Screen s;
  s.set_display_mode(DisplayMode::GraphicsMode);
  s.fill_box(10, 20, 100, 150, 4);
  s.fill_box(0, 0, 319, 3, 14);
  s.move_cursor(5, 5);
  s.print_text("GRAPHICS");
  // Shows the surface is not blank, so the equality below means something.
  ASSERT_EQ(s.pixel(50, 100), 4);
  EXPECT_EQ(render_frame(s), s.pixels());
}

TEST(Framebuffer, ColoursComeFromThePalette) {
  Pixels frame{};
  for (int i = 0; i < 16; ++i) frame[i] = static_cast<std::uint8_t>(i);
  frame[frame.size() - 1] = 15;

  std::vector<std::uint8_t> rgb(frame.size() * 3);
  std::vector<std::uint32_t> argb(frame.size());
  frame_to_rgb(frame, rgb.data());
  frame_to_argb8888(frame, argb.data());

  // Index 16 is back to colour 0; 63999 is the last pixel, set to 15 so that a conversion stopping
  // short is noticed.
  for (std::size_t i : {0, 1, 7, 9, 15, 16, 31999, 63999}) {
    const std::uint32_t c = kPalette[frame[i]];
    const auto r = std::uint8_t(c >> 16), g = std::uint8_t(c >> 8 & 0xFF), b = std::uint8_t(c & 0xFF);
    EXPECT_EQ(argb[i], 0xFF000000u | c) << i;
    EXPECT_EQ(rgb[3 * i], r) << i;
    EXPECT_EQ(rgb[3 * i + 1], g) << i;
    EXPECT_EQ(rgb[3 * i + 2], b) << i;
  }
}

}  // namespace
}  // namespace k4
