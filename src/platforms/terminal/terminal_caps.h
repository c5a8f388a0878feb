// What the terminal k4 draws on can do, as the terminal database (terminfo)
// and the locale say: whether it can position the cursor at all, how many
// colours it has, whether its character set holds the half blocks, and the
// strings that switch its screen and cursor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace k4 {

// Fewest first. Ansi8 and Ansi16 are the terminal's own (themeable) colours
// 0-7 or 0-15; Indexed256 is xterm's table; TrueColour is 24-bit.
enum class ColourDepth { Mono, Ansi8, Ansi16, Indexed256, TrueColour };

// A character set other than UTF-8: the single byte that shows each glyph
// k4 draws (one of code page 437's 256, or a margin mark); glyphs it lacks
// have none.
using Charset = std::unordered_map<char32_t, char>;

struct TerminalCaps {
  ColourDepth depth = ColourDepth::TrueColour;
  // Glyphs go out as UTF-8; otherwise through `charset`.
  bool unicode = true;
  std::shared_ptr<const Charset> charset;
  // The half and full blocks can be drawn; otherwise a block is a cell.
  bool half_blocks = true;
  // Escape strings, padding removed; empty where the terminal has none.
  std::string alternate_on, alternate_off;  // smcup, rmcup
  std::string cursor_off, cursor_on;        // civis, cnorm
  std::string clear = "\x1b[H\x1b[2J";
  // Keypad transmit mode (smkx, rmkx): on, the keys send the strings below.
  std::string keypad_on, keypad_off;
  // What the keys send, by terminfo name (kdch1, kich1, khome, kend, kpp,
  // knp, kcuu1, kcud1, kcub1, kcuf1, kf1-kf12), padding removed; a key the
  // entry does not name is left out.
  std::vector<std::pair<std::string, std::string>> key_strings;
};

// Where the answer comes from: the environment's TERM and COLORTERM and the
// locale's character set (nl_langinfo(CODESET) of LC_CTYPE).
struct TerminalEnvironment {
  std::optional<std::string> term;
  std::optional<std::string> colorterm;
  std::string codeset;
};
TerminalEnvironment current_terminal_environment();

// The abilities, or nothing (with `refusal`, one line ending in a newline,
// for standard error) when the terminal cannot position the cursor: TERM
// unset, unknown to terminfo, or a terminal without cursor addressing
// (dumb, a hard-copy or generic one). Reads terminfo; not thread-safe.
std::optional<TerminalCaps> read_terminal_caps(const TerminalEnvironment& environment, std::string& refusal);

// The bytes of each glyph in `codeset` (an iconv name), for a charset
// whose characters are one byte each; glyphs it cannot show are left out.
std::shared_ptr<const Charset> single_byte_charset(const std::string& codeset);

}  // namespace k4
