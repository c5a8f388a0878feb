#include "platforms/window/icon.h"

#include <algorithm>
#include <array>

#include "console/font.h"
#include "console/screen.h"

namespace k4 {

namespace {

constexpr std::uint32_t kClear = 0x00000000u;

std::uint32_t colour(int index) { return 0xFF000000u | kPalette[index]; }

// The 16x16 picture: palette colours, or -1 for a clear pixel.
std::array<std::array<int, kIconGrid>, kIconGrid> picture() {
  std::array<std::array<int, kIconGrid>, kIconGrid> p{};
  for (auto& row : p) row.fill(0);
  // "K4" on the top half, as the machine writes it.
  const char* name = "K4";
  for (int i = 0; i < 2; ++i) {
    const Glyph& g = glyph(static_cast<std::uint8_t>(name[i]));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if (g[y] & (0x80 >> x)) p[y][8 * i + x] = 15;
  }
  // Blocks below it, as plot draws them, in four of the palette's colours.
  constexpr int kBlocks[] = {12, 14, 10, 9};
  for (int b = 0; b < 4; ++b)
    for (int y = 10; y < 15; ++y)
      for (int x = 4 * b; x < 4 * b + 4; ++x) p[y][x] = kBlocks[b];
  // Round the corners off.
  for (int y : {0, kIconGrid - 1})
    for (int x : {0, kIconGrid - 1}) p[y][x] = -1;
  return p;
}

}  // namespace

std::vector<std::uint32_t> icon_argb(int size) {
  const int scale = std::max(size / kIconGrid, 1);
  size = scale * kIconGrid;
  const auto p = picture();
  std::vector<std::uint32_t> argb(std::size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int c = p[y / scale][x / scale];
      argb[std::size_t(y) * size + x] = c < 0 ? kClear : colour(c);
    }
  return argb;
}

}  // namespace k4
