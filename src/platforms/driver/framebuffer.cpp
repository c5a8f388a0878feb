#include "platforms/driver/framebuffer.h"

#include "console/font.h"

namespace k4 {

namespace {

// Frames hold 0-15; anything else would be a fault elsewhere, but is kept
// inside the palette rather than read past it.
std::uint32_t colour_of(std::uint8_t index) { return kPalette[index & 0x0F]; }

}  // namespace

Pixels render_frame(const Screen& screen) {
  if (screen.mode() == DisplayMode::GraphicsMode) return screen.pixels();
  Pixels frame;
  for (int row = 1; row <= kTextRows; ++row)
    for (int column = 1; column <= kTextColumns; ++column)
      draw_glyph(&frame[8 * (row - 1) * kPixelWidth + 8 * (column - 1)], kPixelWidth, screen.cell(row, column),
                 kTextColour, 0);
  return frame;
}

void frame_to_rgb(const Pixels& frame, std::uint8_t* rgb24) {
  for (std::uint8_t index : frame) {
    const std::uint32_t c = colour_of(index);
    *rgb24++ = static_cast<std::uint8_t>(c >> 16);
    *rgb24++ = static_cast<std::uint8_t>(c >> 8);
    *rgb24++ = static_cast<std::uint8_t>(c);
  }
}

void frame_to_argb8888(const Pixels& frame, std::uint32_t* argb) {
  for (std::uint8_t index : frame) *argb++ = 0xFF000000u | colour_of(index);
}

}  // namespace k4
