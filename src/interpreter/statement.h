// A stored line decoded once, when it is stored: which statement it is and
// its arguments, converted exactly as the statement converts its text. A
// run executes this form and never reads the text again (except the part a
// "print" prints).
#pragma once

#include <cstdint>
#include <string_view>

#include "console/screen.h"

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
  // Goto: the run's counter after the jump and the step's own advance: the
  // target minus one rounded once to single, then plus one in single.
  // Color: the colour value.
  float number = 0;
  // Goto: the slot `number` stands for when it is a whole number 0-6499,
  // else -1 (a fraction, a jump outside the store, or not a number).
  std::int32_t slot = -1;
  // Bar: the box it fills, its corners rounded as fill_box rounds them.
  PixelBox box;
  // Print: where the printed part of the text starts (0-based, just after
  // the first quote); it runs up to the text's last character, which is
  // left out. 0: the text has no quote and nothing is printed.
  std::uint32_t text_at = 0;
};

// The statement of a lower-cased command, matched on the whole text or on a
// fixed prefix; at most one statement matches any command.
Statement decode_statement(std::string_view command);

// The part of `command` that its "print" statement prints.
inline std::string_view printed_text(const Statement& s, std::string_view command) {
  const std::size_t end = command.size() > s.text_at ? command.size() - 1 : s.text_at;
  return command.substr(s.text_at, end - s.text_at);
}

}  // namespace k4
