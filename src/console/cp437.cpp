/*
 * Translates between code page 437 bytes, Unicode characters and UTF-8 text. Two constant tables
 * serve both directions: a code indexes them, while a character is searched for in them, and the
 * codes outside the tables are settled by comparisons. Whole texts are converted by decoding one
 * character at a time, stepping on by the length the decoder reports and looking the character up.
 * Nothing is remembered between calls.
 */
#include "console/cp437.h"

#include <array>

namespace k4 {

namespace {

// What each code shows as. Codes 0 and 32 are both a blank; 33-126 are
// ASCII and filled in by cp437_to_unicode itself.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0-7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8-15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
};

constexpr std::array<char32_t, 128> kHigh = {
    // 128: accented letters and currency
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 160
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 176: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 224: Greek letters and maths
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
  if (code < 32) return kLow[code];
  if (code < 127) return code;
  if (code == 127) return 0x2302;
  return kHigh[code - 128];
}

// U+007F passes the range checks and matches no table entry, so it has no code; 127 comes only
// from U+2302.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c) {
  if (c < 0x20) return std::nullopt;
  if (c < 0x7F) return static_cast<std::uint8_t>(c);
  if (c == 0x2302) return std::uint8_t{127};
  // Starts at 1 because kLow[0] is the space, which the ASCII range has already mapped to 32.
  for (int code = 1; code < 32; ++code)
    if (kLow[code] == c) return static_cast<std::uint8_t>(code);
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == c) return static_cast<std::uint8_t>(128 + i);
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values beyond Unicode cannot be encoded; they show as
  // the replacement character.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  auto put = [&out](char32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    // The lead byte carries the length mark and the top bits, the next byte six more: U+00A0 gives
    // 0xC0 | 2 and 0x80 | 0x20, so C2 A0.
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// `pos` must be below text.size(), as the lead byte is read without a bounds check.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  using Status = Utf8Char::Status;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {Status::Ok, lead, 1};
  // 0x80-0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
  // upwards would pass U+10FFFF, so these get size 0.
  const std::size_t size = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (size == 0) return {};
  char32_t c = lead & (0x7F >> size);
  std::size_t k = 1;
  for (; k < size && pos + k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) return {};
    // After the second byte c still lacks six bits per byte to come: in a three-byte form 0x20
    // stands for 0x800 and 0x360 for 0xD800.
    c = (c << 6) | (b & 0x3F);
    // The second byte alone tells an overlong form, a surrogate or a value
    // past U+10FFFF.
    if (k == 1 && ((size == 3 && c < 0x20) || (size == 4 && (c < 0x10 || c > 0x10F)) ||
                   (size == 3 && c >= 0x360 && c < 0x380)))
      return {};
  }
  if (k < size) return {Status::Incomplete, 0xFFFD, k};
  return {Status::Ok, c, size};
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char u = decode_utf8(utf8, i);
    // The length is at least 1 for every status, so the loop moves on even over malformed bytes.
    i += u.length;
    if (u.status != Utf8Char::Status::Ok) continue;
    // unicode_to_cp437 has no code for these, so they must be copied before the lookup. Byte 1 can
    // thus come from U+0001 or from U+263A.
    if (u.c < 0x20 || u.c == 0x7F) {
      out += static_cast<char>(u.c);
      continue;
    }
    if (const auto code = unicode_to_cp437(u.c)) out += static_cast<char>(*code);
  }
  return out;
}

}  // namespace k4
