/*
 * Works out in integer arithmetic how large the picture is and where it sits in a window. The
 * functions keep no state, and all take the height from the width through height_for(), so sizing
 * and placing agree on the shape.
 */
#include "platforms/window/layout.h"

#include <algorithm>

#include "console/screen.h"

namespace k4 {

namespace {

// Picture height for a width, rounded to the nearest pixel.
int height_for(Shape shape, int width) {
  const int num = shape == Shape::Square ? kPixelHeight : 3;
  const int den = shape == Shape::Square ? kPixelWidth : 4;
  return (width * num + den / 2) / den;
}

}  // namespace

Rect picture_size(Shape shape, int scale) {
  const int w = kPixelWidth * std::max(scale, 1);
  return {0, 0, w, height_for(shape, w)};
}

int whole_scale(Shape shape, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return std::min(width / kPixelWidth, height / picture_size(shape, 1).height);
}

Rect place_picture(Shape shape, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const int scale = whole_scale(shape, width, height);
  // picture_size() raises scale 0 to 1, so this size is too large then and is replaced below.
  Rect r = picture_size(shape, scale);
  if (scale < 1) {
    // Smaller than one scale: fill the window as far as the shape allows.
    r.width = width;
    r.height = height_for(shape, width);
    if (r.height > height) {
      r.height = height;
      // At 200x100 with square pixels the full width needs 125 rows, so the width becomes 100 *
      // 320 / 200 = 160.
      r.width = std::max(1, height * kPixelWidth / picture_size(shape, 1).height);
    }
    r.height = std::max(r.height, 1);
  }
  r.x = (width - r.width) / 2;
  r.y = (height - r.height) / 2;
  return r;
}

int fitting_scale(Shape shape, int width, int height, int preferred) {
  for (int scale = preferred; scale > 1; --scale) {
    const Rect r = picture_size(shape, scale);
    if (r.width <= width && r.height <= height) return scale;
  }
  return 1;
}

int comfortable_scale(Shape shape, int width, int height) {
  // For 1280x1024 this gives 1120x896: square scale 4 (1280 wide) is refused and 3 (960x600) is
  // taken.
  const int w = width / 8 * 7, h = height / 8 * 7;
  int scale = 1;
  while (picture_size(shape, scale + 1).width <= w && picture_size(shape, scale + 1).height <= h) ++scale;
  return scale;
}

}  // namespace k4
