#include "shell/line_editor.h"

namespace k4 {

void LineEditor::new_prompt(Screen& screen) {
  line_.clear();
  column_ = 2;
  row_ += 1;
  length_ = 0;
  if (row_ > kTextRows) row_ = kTextRows;
  screen.move_cursor(row_, 1);
  screen.print_line("]");
  // The prompt's line end on row 25 scrolled it up to row 24.
  if (row_ == kTextRows) row_ = kTextRows - 1;
}

// Every echo ends its line, so statement output starts at column 1 of the
// row below the input.
bool LineEditor::key(Key key, Screen& screen) {
  if (key.is_character(kEnter)) return true;
  if (key.is_character(kBackspace)) {
    erase_last(screen);
    key = Key();
  }
  if (!key.empty() && length_ < kMaxLineKeys && line_.size() + key.size() <= kMaxTextLength) {
    line_.append(key.text());
    screen.move_cursor(row_, column_);
    screen.print_line(key.text());
    column_ += 1;
    length_ += 1;
  }
  // Also for a key refused because the line is full: its echo would have
  // scrolled the window.
  if (row_ == kTextRows && !key.empty()) row_ = kTextRows - 1;
  if (column_ == kTextColumns + 1) {
    column_ = 1;
    row_ += 1;
  }
  return false;
}

void LineEditor::erase_last(Screen& screen) {
  if (length_ == 0) return;
  length_ -= 1;
  column_ -= 1;
  if (column_ == 0) {
    row_ -= 1;
    column_ = kTextColumns;
  }
  screen.move_cursor(row_, column_);
  screen.print_line(" ");
  line_.pop_back();
}

void LineEditor::take_back(Screen& screen) {
  while (length_ > 0) erase_last(screen);
  line_.clear();
}

// Below row 23 the message leaves an empty row before the next prompt; on
// row 23 the prompt goes over the message's first character; on row 24 the
// message and the prompt each scroll the screen.
void LineEditor::syntax_error(Screen& screen) {
  screen.move_cursor(row_, 1);
  screen.print_line("");
  screen.print_line("?Syntax Error");
  if (row_ < 23) row_ += 2;
}

}  // namespace k4
