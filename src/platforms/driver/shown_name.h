// A file name as every message shows it: a name may hold any byte but '/'
// and NUL, and a control byte sent to a terminal is a command (a title
// set, the rest hidden), so none reaches one. ESC is shown as \033, every
// other control byte (C0, DEL, and C1 whether as a byte or as UTF-8) as
// \ooo, a backslash as \\; the rest, UTF-8 included, stands as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k4 {

inline std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto octal = [&out](unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      octal(c);  // ESC comes out as \033
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A whole UTF-8 sequence stands, but for U+0080 to U+009F (C2 80 to
      // C2 9F), which terminals take as C1 controls; a stray byte is shown
      // as its code.
      const std::size_t length = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool whole = length > 0 && i + length <= name.size();
      for (std::size_t k = 1; whole && k < length; ++k)
        whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
      if (whole && length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) whole = false;
      if (whole && length == 4) {
        const auto second = static_cast<unsigned char>(name[i + 1]);
        whole = !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
      }
      if (whole && length == 3) {
        const auto second = static_cast<unsigned char>(name[i + 1]);
        whole = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0);
      }
      if (whole) {
        out.append(name.substr(i, length));
        i += length - 1;
      } else {
        octal(c);
      }
    }
  }
  return out;
}

}  // namespace k4
