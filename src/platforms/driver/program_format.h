// The text of program files, both ways: the store written as UTF-8 lines
// "N text", and a line of a file read back as the keys that type it in.
//
// A stored line is a string of codes 0-255. The file writes each code as
// the character code page 437 shows for it (ASCII as itself, 1-31 as the
// pictures, 127 as the house, 128-255 as the letters, box drawing and
// signs), except code 0, whose picture is a blank like code 32: it is
// written U+2400 (SYMBOL FOR NULL). So no code ever stands as a line end,
// and a two-character key (code 0 and its extended code) reads "␀;" for F1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"
#include "interpreter/program_store.h"

namespace k4 {

// The character written for code 0.
inline constexpr char32_t kNullSymbol = 0x2400;

// Appends the UTF-8 form of a stored text.
void append_line_text(std::string& out, std::string_view codes);

// The store as a program file: "N text\n" for every stored line, N rising.
std::string program_text(const ProgramStore& store);

// How a file's bytes are read. A file starts undecided (ASCII reads the
// same either way); the first line holding a byte above 127 decides: UTF-8
// when that line is valid UTF-8, else code page 437 bytes, as files were
// written before they were UTF-8. In a UTF-8 file a line that is not valid
// UTF-8 is read as code page 437 bytes.
enum class FileEncoding { Undecided, Utf8, Cp437 };

// The codes of one line of a file (its line end taken off). Characters
// that have no code are left out and listed in `unknown`. `cut` says the
// line was cut short by the reader, so a character broken at the end is
// not a fault.
std::string line_codes(std::string_view raw, FileEncoding& encoding, std::vector<char32_t>& unknown,
                       bool cut = false);
// line_codes() reads this line (with `encoding` as it stands after it) as
// code page 437 bytes that saving turns into other bytes: it holds a byte
// above 127 and is not read as UTF-8.
bool read_as_cp437(std::string_view raw, FileEncoding encoding, bool cut = false);

// The keys that type a line of codes in, and what the machine will make of
// it. The fewest keys are used: code 0 and the code after it go in as one
// two-character key, which is also the only way a code 8 or 13 can stand
// in a line (as one key they are Backspace and Enter).
struct LinePlan {
  enum class Kind {
    Immediate,      // not a numbered line: it runs at once
    Store,          // stores text in `slot`
    Delete,         // a number alone: empties `slot`
    NumberTooLong,  // six digits or more before the text: "Out of memory"
    NumberTooBig,   // a line number above 6500: "Out of memory"
  };
  std::vector<Key> keys;  // without the Enter that ends the line
  Kind kind = Kind::Immediate;
  int slot = -1;                // for Store and Delete
  std::size_t keys_needed = 0;  // keys the whole line takes
  bool cut = false;             // over 128 keys: `keys` holds the first 128
  std::size_t untypable = 0;    // codes 8 and 13 no code 0 comes before, left out
};
LinePlan plan_line(std::string_view codes);

// "U+20AC" and, where it can be shown, the character itself.
std::string describe_character(char32_t c);

}  // namespace k4
