// The prompt and its line editor: prints "]", echoes each key where its
// bookkeeping says, erases with Backspace, wraps at column 40 and takes at
// most 128 keys. Its bookkeeping is its own: statements learn the input row
// from the shell and hand back where they left it (after_line).
#pragma once

#include <cstddef>
#include <string>

#include "console/keyboard.h"
#include "console/screen.h"

namespace k4 {

class LineEditor {
 public:
  static constexpr int kMaxLineKeys = 128;
  // The longest text the machine holds. Backspace takes one character off
  // the line even after a two-character key, so without this bound
  // alternating such keys and Backspace would grow the line forever.
  static constexpr std::size_t kMaxTextLength = 32767;

  // A new, empty line: the prompt on the row after the input row (row 25 at
  // most, where its line end scrolls it up to row 24).
  void new_prompt(Screen& screen);
  // One key of the line. Returns true for Enter, which ends the line and is
  // neither echoed nor stored.
  bool key(Key key, Screen& screen);
  // The input row once the line's statements are done: `row` is where they
  // left the bookkeeping (Outcome::row).
  void after_line(int row) { row_ = row; }
  // "?Syntax Error" on the row below the input line, leaving one empty row
  // before the next prompt where the screen has room.
  void syntax_error(Screen& screen);
  // Takes the whole line back as Backspaces would, to a clean prompt (also
  // the bytes a Backspace leaves of a two-character key).
  void take_back(Screen& screen);

  const std::string& line() const { return line_; }  // as typed
  // The row of the (last part of the) input line; the next key is echoed
  // at (row(), column()).
  int row() const { return row_; }
  int column() const { return column_; }
  int length() const { return length_; }  // keys accepted, 0-128

 private:
  void erase_last(Screen& screen);

  std::string line_;
  int column_ = 2;
  int row_ = 4;
  int length_ = 0;
};

}  // namespace k4
