// What a Screen shows, as text: the machine's characters in UTF-8.
#pragma once

#include <string>

#include "console/screen.h"

namespace k4 {

// 25 lines of exactly 40 characters, each ended by "\n"; a cell is the
// Unicode character of its code (0 and 32 a blank, 255 a no-break space).
// At start-up the first 40 columns are given.
std::string screen_text(const Screen& screen);

}  // namespace k4
