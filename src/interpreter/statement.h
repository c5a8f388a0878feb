// A stored line decoded once, when it is stored: which statement it is and
// its arguments, converted exactly as the statement converts its text. A
// run executes this form and never reads the text again (except the part a
// "print" prints).
#pragma once

#include <cstdint>
#include <string_view>

namespace k4 {

enum class Op : std::uint8_t {
  None,  // matches no statement, or a "plot", "hlin" or "vlin" that draws nothing
  Goto,
  Bar,  // "plot", "hlin" or "vlin"
  Color,
  End,
  EndKorvel,
  New,
  List,
  Home,
  Gr,
  Text,
  Print,
};

struct Statement {
  Op op = Op::None;
  // Goto: the run's counter after the jump (the target minus one, rounded
  // once to single). Color: the colour value.
  float number = 0;
  // Bar: the corners handed to fill_box, in drawing coordinates.
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Print: the printed part of the text, as a 0-based start and a length;
  // a start of 0 means the text has no quote and nothing is printed.
  std::uint32_t text_at = 0, text_length = 0;
};

// The statement of a lower-cased command, matched on the whole text or on a
// fixed prefix; at most one statement matches any command.
Statement decode_statement(std::string_view command);

// The part of `command` that its "print" statement prints.
inline std::string_view printed_text(const Statement& s, std::string_view command) {
  return command.substr(s.text_at, s.text_length);
}

}  // namespace k4
