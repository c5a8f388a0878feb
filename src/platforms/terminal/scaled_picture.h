// The machine's 320x200 picture enlarged by a whole number and laid on a
// canvas (an image's own pixels, or the terminal's), and how a rectangle
// of that canvas reads it. Shared by the kitty and the sixel encoders.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "console/rect.h"
#include "console/screen.h"

namespace k4 {

// The colour outside the picture: black, like the margins around it.
inline constexpr std::uint8_t kMarginColour = 0;

struct ScaledPicture {
  const Pixels* picture = nullptr;
  int scale = 1;           // each picture pixel is scale x scale canvas pixels
  int left = 0, top = 0;   // the canvas pixel of the picture's top-left corner
};

// The rectangles here are of canvas pixels, their width and height > 0.

// Canvas pixels that read the same picture column (or row) side by side:
// `source` is that column, or -1 outside the picture.
struct Run {
  int source = -1;
  int length = 0;
  friend bool operator==(const Run&, const Run&) = default;
};

// The runs of canvas pixels start .. start + length - 1 along an axis on
// which the picture (picture_size pixels) begins at `origin`.
std::vector<Run> axis_runs(int start, int length, int origin, int scale, int picture_size);

// The picture pixel a run pair reads; kMarginColour outside the picture.
inline std::uint8_t colour_at(const Pixels& picture, int source_x, int source_y) {
  if (source_x < 0 || source_y < 0) return kMarginColour;
  return picture[static_cast<std::size_t>(source_y) * kPixelWidth + source_x] & 0x0F;
}

// The picture rows (0-199) in which `before` and `after` differ, in bands:
// rectangles of picture pixels, top to bottom, each the columns that
// changed over a run of rows. Rows closer than `join` apart share a band.
std::vector<Rect> changed_bands(const Pixels& before, const Pixels& after, int join);

}  // namespace k4
