// A frame as a PNG picture: 320x200, 8-bit RGB.
#pragma once

#include <string>

#include "platforms/common/framebuffer.h"

namespace k4 {

// Writes frame to path ("-" is standard output). On failure returns false
// and, if error is given, says why; whatever was written is left as it is.
bool write_png(const std::string& path, const Frame& frame, std::string* error);

}  // namespace k4
