// A frame as a PNG picture: 320x200, 8-bit RGB.
#pragma once

#include <string>

#include "platforms/driver/framebuffer.h"

namespace k4 {

// The PNG file of a frame; empty, with the reason in error if given, when
// it cannot be made.
std::string png_bytes(const Pixels& frame, std::string* error);

// Writes frame to path ("-" is standard output), as a screen dump is
// written: a file is replaced whole or not at all. On failure returns false
// and, if error is given, says why.
bool write_png(const std::string& path, const Pixels& frame, std::string* error);

}  // namespace k4
