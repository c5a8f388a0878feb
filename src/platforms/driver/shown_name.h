// A file name as every message shows it: a name may hold any byte but '/'
// and NUL, and a control byte sent to a terminal is a command (a title
// set, the rest hidden), so none reaches one. ESC is shown as \033, every
// other control byte (C0, DEL, and C1 whether as a byte or as UTF-8) as
// \ooo, a backslash as \\; the rest, UTF-8 included, stands as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/cp437.h"

namespace k4 {

inline std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto octal = [&out](char byte) {
    const auto c = static_cast<unsigned char>(byte);
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  };
  for (std::size_t i = 0; i < name.size();) {
    // A whole UTF-8 character stands; a stray byte is shown as its code.
    const Utf8Char u = decode_utf8(name, i);
    if (u.status != Utf8Char::Status::Ok) {
      octal(name[i++]);
      continue;
    }
    const std::string_view bytes = name.substr(i, u.length);
    i += u.length;
    if (u.c == '\\') {
      out += "\\\\";
    } else if (u.c < 0x20 || (u.c >= 0x7F && u.c < 0xA0)) {
      // C0, DEL, and U+0080 to U+009F, which terminals take as C1
      // controls; ESC comes out as \033.
      for (const char byte : bytes) octal(byte);
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace k4
