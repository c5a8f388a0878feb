// Code page 437 and Unicode: the character each code shows as, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace k4 {

// The Unicode character of a code's glyph: 0 and 32 are a blank, 1-31 the
// pictures (smileys, card suits, arrows...), 127 the house, 128-255 the
// accented letters, box drawing and maths signs, 255 a no-break space.
char32_t cp437_to_unicode(std::uint8_t code);

// The code whose glyph is c, if code page 437 has one. Printable ASCII maps
// to itself; control characters below 32 are not mapped.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

// One character of UTF-8, strictly: no overlong forms, no surrogates,
// nothing beyond U+10FFFF. A bad byte is Invalid with length 1 (a reader
// skips it); a sequence cut short by the end of `text` is Incomplete (a
// reader of a stream waits for more, a reader of a whole text skips it).
struct Utf8Char {
  enum class Status { Ok, Invalid, Incomplete };
  Status status = Status::Invalid;
  char32_t c = 0xFFFD;  // the character when Ok
  std::size_t length = 1;  // bytes it takes (Ok), 1 (Invalid), the bytes there are (Incomplete)
};
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// UTF-8 text as code page 437 bytes: characters the page lacks, and
// malformed bytes, are left out; control characters are kept as they are.
std::string utf8_to_cp437(std::string_view utf8);

// UTF-8 of one character.
void append_utf8(std::string& out, char32_t c);

}  // namespace k4
