// Where the 320x200 picture sits in a window of any size.
#pragma once

#include "console/rect.h"

namespace k4 {

// Square pixels (320:200), or the 4:3 picture of a monitor of the time, on
// which each pixel is 1.2 times as tall as it is wide.
enum class Shape { Square, Monitor };

// Width and height of the picture at a whole-number scale (at least 1).
Rect picture_size(Shape shape, int scale);

// The picture in a window of width x height pixels at its shape, as the
// rectangle it covers in the window's pixels: at the largest whole-number
// scale that fits, centred. In a window smaller than one scale it is drawn
// at scale 1 all the same, cut by the window's edges (no line is dropped):
// along each side that does not fit, the picture placed before (`was`, at
// the same size) moves as little as brings `focus` into view (machine
// pixels, the cursor's cell; none when empty), never so far as to leave a
// border. Empty for an empty window.
Rect place_picture(Shape shape, int width, int height, const Rect& focus = {}, const Rect& was = {});

// The largest whole-number scale, at most `preferred`, whose window fits in
// width x height (1 when none does).
int fitting_scale(Shape shape, int width, int height, int preferred);

// The whole-number scale place_picture draws at in a window of width x
// height (0 when even one scale does not fit, and it draws at 1, cut).
int whole_scale(Shape shape, int width, int height);

// The largest whole-number scale whose window fits comfortably in a usable
// desktop of width x height: in 7/8 of each, leaving room for the window's
// frame and the rest of the desktop (at least 1).
int comfortable_scale(Shape shape, int width, int height);

// The smallest scale the window may be made: 2 on a desktop large enough
// to hold 4 comfortably, else 1.
inline int minimum_scale(int comfortable) { return comfortable >= 4 ? 2 : 1; }

}  // namespace k4
