// The 8x8 character set of the machine: one glyph for each of the 256 codes
// of code page 437. Row 0 is the top; bit 7 of a row byte is the leftmost
// pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace k4 {

using Glyph = std::array<std::uint8_t, 8>;

// Built from a console font when the tree is compiled (see font.cmake and
// tools/fontgen, which writes font_data.cpp); nothing is read at run time.
namespace font_data {
extern const std::array<Glyph, 256> kGlyphs;
}

inline const Glyph& glyph(std::uint8_t code) { return font_data::kGlyphs[code]; }

// Each glyph row byte as eight pixel bytes in memory order: 0xFF where its
// bit is set (bit 7 first), 0 elsewhere.
extern const std::array<std::uint64_t, 256> kGlyphRowMasks;

// Draws the glyph of `code` into the 8x8 pixels whose top-left is `cell`,
// rows `stride` bytes apart: its pixels in `ink`, the others in `paper`
// (palette indices 0-15).
inline void draw_glyph(std::uint8_t* cell, std::ptrdiff_t stride, std::uint8_t code, std::uint8_t ink,
                       std::uint8_t paper) {
  const Glyph& g = glyph(code);
  const std::uint64_t inks = 0x0101010101010101u * ink, papers = 0x0101010101010101u * paper;
  for (int y = 0; y < 8; ++y, cell += stride) {
    const std::uint64_t mask = kGlyphRowMasks[g[y]];
    const std::uint64_t row = (inks & mask) | (papers & ~mask);
    std::memcpy(cell, &row, sizeof row);
  }
}

}  // namespace k4
