// The picture a Screen shows: 320x200 colour indices, and the same picture
// in the pixel formats that windows, files and the browser want.
#pragma once

#include <cstdint>

#include "console/screen.h"

namespace k4 {

// In graphics mode the surface itself. In text mode (and at start-up,
// whose first 40 columns are shown) each cell is its glyph in kTextColour
// on colour 0, cell (row, column) at x = 8(column-1), y = 8(row-1).
Pixels render_frame(const Screen& screen);

// rgb24 receives 3 bytes per pixel (red, green, blue): 320*200*3 bytes.
void frame_to_rgb(const Pixels& frame, std::uint8_t* rgb24);
// argb receives one 0xFFRRGGBB word per pixel: 320*200 words.
void frame_to_argb8888(const Pixels& frame, std::uint32_t* argb);

}  // namespace k4
