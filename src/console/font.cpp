// The table that draws glyphs a row at a time; the glyphs themselves are in
// font_data.cpp, generated while the tree is built.
#include "console/font.h"

#include <bit>

namespace k4 {

constinit const std::array<std::uint64_t, 256> kGlyphRowMasks = [] {
  std::array<std::uint64_t, 256> table{};
  for (int bits = 0; bits < 256; ++bits)
    for (int x = 0; x < 8; ++x) {
      const int byte = std::endian::native == std::endian::little ? x : 7 - x;
      if ((bits >> (7 - x)) & 1) table[bits] |= std::uint64_t{0xFF} << (8 * byte);
    }
  return table;
}();

}  // namespace k4
