#include "console/font.h"

#include <gtest/gtest.h>

#include <map>

namespace k4 {
namespace {

int ink(const Glyph& g) {
  int n = 0;
  for (auto row : g)
    for (int bit = 0; bit < 8; ++bit) n += (row >> bit) & 1;
  return n;
}

TEST(Font, BlankCodes) {
  for (int code : {0, 32, 255}) EXPECT_EQ(ink(glyph(static_cast<std::uint8_t>(code))), 0) << code;
}

TEST(Font, BlockGlyphs) {
  const struct {
    int code;
    Glyph rows;
  } cases[] = {
      {219, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // █
      {220, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},  // ▄
      {221, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},  // ▌
      {222, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}},  // ▐
      {223, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},  // ▀
  };
  for (const auto& k : cases) EXPECT_EQ(glyph(static_cast<std::uint8_t>(k.code)), k.rows) << k.code;
}

TEST(Font, LetterAIsAnUprightShape) {
  const Glyph& a = glyph('A');
  EXPECT_GT(ink(a), 12);
  // A in this font is drawn within columns 0-6: each row is its own mirror
  // image about column 3.
  for (int r = 0; r < 8; ++r) {
    int mirrored = 0;
    for (int x = 0; x < 7; ++x)
      if (a[r] & (0x80 >> x)) mirrored |= 0x80 >> (6 - x);
    EXPECT_EQ(a[r], mirrored) << "row " << r;
  }
  EXPECT_EQ(a[7], 0) << "the bottom row is left for the space between lines";
}

TEST(Font, GlyphsDrawnForTheMachineHaveInk) {
  // Characters the console font lacks or draws as another character.
  for (int code : {16, 17, 30, 31, 158, 169, 181, 186, 201, 205, 206, 216, 224, 226, 227, 228,
                   229, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240})
    EXPECT_GT(ink(glyph(static_cast<std::uint8_t>(code))), 4) << code;
}

// Every pixel of the cell in ink or paper by its bit, the leftmost first,
// and nothing written between the rows.
TEST(Font, DrawGlyphFillsTheCellOnly) {
  for (int code : {65, 0xC9, 219, 0}) {
    constexpr int kStride = 11;
    std::array<std::uint8_t, 8 * kStride> cells;
    cells.fill(0xEE);
    draw_glyph(cells.data(), kStride, static_cast<std::uint8_t>(code), 5, 9);
    const Glyph& g = glyph(static_cast<std::uint8_t>(code));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < kStride; ++x) {
        const int want = x >= 8 ? 0xEE : (g[y] & (0x80 >> x)) ? 5 : 9;
        EXPECT_EQ(cells[y * kStride + x], want) << code << " at " << x << "," << y;
      }
  }
}

TEST(Font, OnlyTheBlanksLookAlike) {
  std::map<Glyph, int> seen;
  for (int code = 1; code < 255; ++code) {
    if (code == 32) continue;
    auto [it, fresh] = seen.emplace(glyph(static_cast<std::uint8_t>(code)), code);
    EXPECT_TRUE(fresh) << "codes " << it->second << " and " << code;
  }
}

}  // namespace
}  // namespace k4
