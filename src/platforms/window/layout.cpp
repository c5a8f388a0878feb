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

// Where a picture `size` pixels long starts along a side of the window
// `room` pixels long: centred where it fits; else from `at` (where it
// started before), moved as little as brings its pixels lo to hi - 1 into
// view, and no further than its ends.
int along(int room, int size, int at, int lo, int hi) {
  if (size <= room) return (room - size) / 2;
  int first = -at;  // the picture's pixel at the window's edge
  if (hi > lo) {
    if (hi - first > room) first = hi - room;
    if (lo < first) first = lo;
  }
  return -std::clamp(first, 0, size - room);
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

Rect place_picture(Shape shape, int width, int height, const Rect& focus, const Rect& was) {
  if (width <= 0 || height <= 0) return {};
  const int scale = whole_scale(shape, width, height);
  Rect r = picture_size(shape, scale);
  const bool same = was.width == r.width && was.height == r.height;
  // The focus along one side, in the picture's pixels at this size.
  const int top = focus.y * r.height / kPixelHeight;
  const int bottom = ((focus.y + focus.height) * r.height + kPixelHeight - 1) / kPixelHeight;
  r.x = along(width, r.width, same ? was.x : 0, focus.x, focus.x + focus.width);
  r.y = along(height, r.height, same ? was.y : 0, top, bottom);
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
