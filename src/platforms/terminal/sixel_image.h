// Sixel: a rectangle of the canvas (the terminal's pixels) as one sixel
// image, drawn at the cursor. Square pixels (raster attributes 1:1), a
// colour register for each palette colour the rectangle holds, given in
// percent, so that a channel may come back one off (170 as 171).
//
// Each band of six rows is first filled with its most common colour, then
// only the other colours are drawn over it, run-length coded.
#pragma once

#include <string>

#include "platforms/terminal/scaled_picture.h"

namespace k4 {

std::string sixel_image(const ScaledPicture& picture, Rect area);

// A colour channel (0-255) in the percent a colour register takes.
int sixel_percent(int channel);

}  // namespace k4
