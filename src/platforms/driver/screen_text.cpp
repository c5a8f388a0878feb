/*
 * Walks the screen's cells, rows and columns counted from 1, into UTF-8 lines.
 */
#include "platforms/driver/screen_text.h"

#include "console/cp437.h"

namespace k4 {

std::string screen_text(const Screen& screen) {
  std::string out;
  // A code page 437 character takes at most three UTF-8 bytes.
  out.reserve(kTextRows * (kTextColumns * 3 + 1));
  for (int row = 1; row <= kTextRows; ++row) {
    for (int column = 1; column <= kTextColumns; ++column)
      append_utf8(out, cp437_to_unicode(screen.cell(row, column)));
    out += '\n';
  }
  return out;
}

}  // namespace k4
