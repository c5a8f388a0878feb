/*
 * Cuts a canvas axis into runs that each read one picture column or row, or the margin, and
 * separately compares two pictures row by row to gather their differences into rectangles.
 */
#include "platforms/terminal/scaled_picture.h"

#include <algorithm>
#include <cstring>

namespace k4 {

namespace {

// Floor division for canvas positions left of or above the picture.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::vector<Run> axis_runs(int start, int length, int origin, int scale, int picture_size) {
  std::vector<Run> runs;
  const int end = start + length;
  for (int at = start; at < end;) {
    const int p = floor_div(at - origin, scale);
    int source = p, next;
    if (p < 0) {
      source = -1;
      next = origin;
    } else if (p >= picture_size) {
      source = -1;
      next = end;
    } else {
      // With origin 2 and scale 3, canvas 0 to 8 gives lengths 2 (margin), 3, 3 and 1, the last
      // clipped by `end`.
      next = origin + (p + 1) * scale;
    }
    next = std::min(next, end);
    if (!runs.empty() && runs.back().source == -1 && source == -1)
      runs.back().length += next - at;
    else
      runs.push_back(Run{source, next - at});
    at = next;
  }
  return runs;
}

std::vector<Rect> changed_bands(const Pixels& before, const Pixels& after, int join) {
  std::vector<Rect> bands;
  int last_changed = -1000;
  for (int y = 0; y < kPixelHeight; ++y) {
    const std::uint8_t* a = before.data() + y * kPixelWidth;
    const std::uint8_t* b = after.data() + y * kPixelWidth;
    if (std::memcmp(a, b, kPixelWidth) == 0) continue;
    // The rows differ somewhere, so both scans stop without a bounds check.
    int x0 = 0, x1 = kPixelWidth - 1;
    while (a[x0] == b[x0]) ++x0;
    while (a[x1] == b[x1]) --x1;
    // With `join` 3, changed rows 10 and 13 make one band of height 4, unchanged rows included.
    if (y - last_changed <= join && !bands.empty()) {
      Rect& band = bands.back();
      // Taken before `band.x` moves, since the old width counts from the old left edge.
      const int right = std::max(band.x + band.width, x1 + 1);
      band.x = std::min(band.x, x0);
      band.width = right - band.x;
      band.height = y + 1 - band.y;
    } else {
      bands.push_back(Rect{x0, y, x1 + 1 - x0, 1});
    }
    last_changed = y;
  }
  return bands;
}

}  // namespace k4
