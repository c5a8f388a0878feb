#include "platforms/terminal/terminal_caps.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/cp437.h"

// Last: terminfo's header defines macros named after every capability.
#include <term.h>

namespace k4 {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool names_utf8(std::string_view codeset) {
  return equal_ignoring_case(codeset, "UTF-8") || equal_ignoring_case(codeset, "utf8");
}

// The locale's name for LC_CTYPE, as setlocale(LC_CTYPE, "") would pick it.
std::string locale_name() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "C";
}

// A name such as "en_US.UTF-8@euro": its character set ("UTF-8").
std::string codeset_in_name(const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos) return "ANSI_X3.4-1968";
  return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

// The terminfo entry that setupterm() loaded, unloaded on leaving scope.
struct LoadedEntry {
  ~LoadedEntry() {
    if (cur_term) del_curterm(cur_term);
  }
};

// Where a padding mark ("$<5>", "$<2.5*/>") starts at `at`: its length,
// else 0. terminfo allows digits with one decimal place, then '*' and '/'.
std::size_t padding_at(std::string_view s, std::size_t at) {
  if (s.substr(at, 2) != "$<") return 0;
  std::size_t i = at + 2;
  const std::size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.') ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits) return 0;
  while (i < s.size() && (s[i] == '*' || s[i] == '/')) ++i;
  return i < s.size() && s[i] == '>' ? i + 1 - at : 0;
}

// A string capability with its padding marks taken out; empty if absent.
// The marks are dropped rather than expanded: tputs() would turn them into
// NUL bytes at the line's speed, which no terminal emulator needs.
std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  const std::string_view s(value);
  std::string out;
  for (std::size_t at = 0; at < s.size();) {
    if (const std::size_t mark = padding_at(s, at)) {
      at += mark;
      continue;
    }
    out += s[at++];
  }
  return out;
}

bool flag(const char* name) { return tigetflag(name) > 0; }

ColourDepth depth_of(const std::optional<std::string>& colorterm) {
  if (colorterm && (*colorterm == "truecolor" || *colorterm == "24bit")) return ColourDepth::TrueColour;
  if (flag("RGB") || flag("Tc")) return ColourDepth::TrueColour;
  const int colours = tigetnum("colors");
  if (colours >= (1 << 24)) return ColourDepth::TrueColour;
  if (colours >= 256) return ColourDepth::Indexed256;
  if (colours >= 16) return ColourDepth::Ansi16;
  if (colours >= 8) return ColourDepth::Ansi8;
  return ColourDepth::Mono;
}

std::string refusal_line(const std::string& why) {
  return "k4 needs a full-screen terminal, and " + why + "; try k4 --window or k4 --headless\n";
}

}  // namespace

TerminalEnvironment current_terminal_environment() {
  TerminalEnvironment environment;
  if (const char* term = std::getenv("TERM")) environment.term = term;
  if (const char* colorterm = std::getenv("COLORTERM")) environment.colorterm = colorterm;
  // The locale is read without making it the program's own: the machine's
  // text handling stays byte-wise whatever the user's language.
  if (locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    environment.codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
  } else {
    environment.codeset = codeset_in_name(locale_name());
  }
  return environment;
}

std::optional<TerminalCaps> read_terminal_caps(const TerminalEnvironment& environment, std::string& refusal) {
  if (!environment.term || environment.term->empty()) {
    refusal = refusal_line("TERM is not set");
    return std::nullopt;
  }
  const std::string& term = *environment.term;
  int error = 0;
  if (setupterm(term.c_str(), STDOUT_FILENO, &error) != 0) {  // 0: OK
    refusal = refusal_line("TERM=" + term + " is not in the terminal database");
    return std::nullopt;
  }
  LoadedEntry entry;
  if (flag("hc") || flag("gn") || capability("cup").empty()) {
    refusal = refusal_line("TERM=" + term + " cannot move the cursor");
    return std::nullopt;
  }
  TerminalCaps caps;
  caps.depth = depth_of(environment.colorterm);
  // The Linux console's fonts hold code page 437's blocks, and it reads
  // UTF-8 whatever the locale.
  const bool linux_console = term == "linux" || term.rfind("linux-", 0) == 0;
  caps.unicode = names_utf8(environment.codeset) || linux_console;
  caps.half_blocks = caps.unicode;
  if (!caps.unicode) caps.charset = single_byte_charset(environment.codeset);
  caps.alternate_on = capability("smcup");
  caps.alternate_off = capability("rmcup");
  caps.cursor_off = capability("civis");
  caps.cursor_on = capability("cnorm");
  if (const std::string clear = capability("clear"); !clear.empty()) caps.clear = clear;
  caps.keypad_on = capability("smkx");
  caps.keypad_off = capability("rmkx");
  static constexpr const char* kKeys[] = {"kdch1", "kich1", "khome", "kend", "kpp",  "knp",  "kcuu1", "kcud1",
                                          "kcub1", "kcuf1", "kf1",   "kf2",  "kf3",  "kf4",  "kf5",   "kf6",
                                          "kf7",   "kf8",   "kf9",   "kf10", "kf11", "kf12"};
  for (const char* name : kKeys)
    if (std::string value = capability(name); !value.empty()) caps.key_strings.emplace_back(name, std::move(value));
  return caps;
}

std::shared_ptr<const Charset> single_byte_charset(const std::string& codeset) {
  auto charset = std::make_shared<Charset>();
  for (char c = ' '; c < 0x7F; ++c) (*charset)[static_cast<char32_t>(c)] = c;
  const iconv_t convert = ::iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-32LE");
  if (convert == reinterpret_cast<iconv_t>(-1)) return charset;
  auto add = [&](char32_t glyph) {
    if (glyph < 0x80) return;
    char in[4] = {static_cast<char>(glyph & 0xFF), static_cast<char>(glyph >> 8 & 0xFF),
                  static_cast<char>(glyph >> 16 & 0xFF), static_cast<char>(glyph >> 24)};
    char out[8];
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = sizeof in, out_left = sizeof out;
    ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = ::iconv(convert, &in_at, &in_left, &out_at, &out_left);
    const auto byte = static_cast<unsigned char>(out[0]);
    // Only one byte that shows a character: a wider answer (a multibyte
    // charset, or a transliteration) would not fill exactly one cell.
    if (done != static_cast<std::size_t>(-1) && in_left == 0 && out_at - out == 1 && byte >= 0x20 &&
        byte != 0x7F && byte != '?')
      (*charset)[glyph] = out[0];
  };
  for (int code = 0; code < 256; ++code) add(cp437_to_unicode(static_cast<std::uint8_t>(code)));
  ::iconv_close(convert);
  return charset;
}

}  // namespace k4
