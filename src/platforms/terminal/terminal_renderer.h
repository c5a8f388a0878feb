// Turns the machine's Screen into what a character terminal shows, and the
// bytes that bring the terminal from the last frame to the next.
//
// Text mode shows the 40x25 cells; graphics mode shows the 40x40 block grid
// as half blocks (two blocks per terminal cell, 20 rows) with the four text
// rows 22-25 below it, or, where the character set has no half blocks, as
// one block per cell (40 rows). The picture is centred; a terminal with
// fewer rows shows the rows around a focus row and marks the hidden side
// with a small arrow in the margin. Beside or below the picture, where
// there is room, a faint grey line on black says how to leave and how to stop a run. A
// terminal smaller than kMinimumSize gets a message instead.
//
// Colours go out as the terminal takes them: 24-bit, xterm's 256, the 16
// ANSI colours (bright ones with SGR 90-97 and 100-107), the 8 ANSI colours
// (bright foregrounds bold), or none at all (lit blocks in reverse video).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "platforms/terminal/terminal_caps.h"

namespace k4 {

struct TerminalSize {
  int rows = 24;
  int columns = 80;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The smallest terminal that shows the machine: every column, and every row
// of the graphics mode's half-block picture.
inline constexpr TerminalSize kMinimumSize{24, kTextColumns};
// The largest terminal taken as it says (a 4K screen in a 4x8-pixel font
// is about 960x270 cells). One that reports more (a lie, a storm of
// resizes) is taken as this large, so memory stays a few megabytes.
inline constexpr TerminalSize kLargestSize{300, 1000};
// How to leave k4 and how to stop a run, shown beside the machine's screen
// where there is room (never inside it).
inline constexpr std::string_view kLeaveHint = "end korvel leaves k4, Ctrl+C stops a run";
// The hint's palette colours, faint: light grey on black whatever the
// terminal's own colours are (a light theme has black for its default
// foreground).
inline constexpr std::uint8_t kHintColour = kTextColour, kHintBackground = 0;

// A notice shown on the hint's line: ASCII (other bytes as '?'), cut to
// `width` characters.
std::string hint_text(std::string_view notice, int width);

// The xterm 256-colour index (16-255, which terminals do not re-theme)
// nearest to a palette colour.
std::uint8_t xterm_index_of(std::uint8_t palette_index);
// The ANSI colour (0-7: black, red, green, yellow, blue, magenta, cyan,
// white) of a palette colour's dark form (palette index modulo 8).
std::uint8_t ansi_index_of(std::uint8_t palette_index);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColourDepth depth) { caps_.depth = depth; }
  // Only the colour depth and the character set of `caps` are used.
  explicit TerminalRenderer(const TerminalCaps& caps) : caps_(caps) {}

  // The bytes that turn the last frame into this one: only changed cells,
  // colours only where they change, a bell when ring() asked for one; empty
  // when nothing changed. `focus_row` (1-25) is the screen row that must
  // stay visible on a short terminal. The first frame, and the first after
  // invalidate() or a change of size, clears the terminal and draws it all.
  std::string frame(const Screen& screen, int focus_row, TerminalSize size);
  // The terminal's contents are unknown (resized, disturbed).
  void invalidate() { clear_ = true; }
  // The next frame rings the bell.
  void ring() { ring_ = true; }
  // Said where the hint says how to leave, instead of that (empty: the
  // hint). Drawn with the next frame.
  void set_notice(std::string_view notice);

 private:
  static constexpr std::uint8_t kDefaultColour = 0xFF;  // the terminal's own
  static constexpr std::uint8_t kFaint = 1, kReverse = 2;
  static constexpr int kUnknown = -1;
  struct Cell {
    char32_t glyph = U' ';
    std::uint8_t fg = kDefaultColour, bg = kDefaultColour;
    std::uint8_t attributes = 0;  // kFaint, kReverse
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  using Grid = std::vector<Cell>;
  // Where the picture went: its first terminal row, its rows, its column.
  struct Placed {
    int top, rows, left;
  };

  Cell blocks(std::uint8_t upper, std::uint8_t lower) const;
  Cell block(std::uint8_t colour) const;
  Grid layout(const Screen& screen, int focus_row, TerminalSize size) const;
  Placed draw(Grid& grid, const Screen& screen, int focus_row, TerminalSize size) const;
  void draw_hint(Grid& grid, TerminalSize size, Placed picture) const;
  void draw_too_small(Grid& grid, TerminalSize size) const;
  void move_to(std::string& out, int row, int column);
  void set_attributes(std::string& out, const Cell& cell);
  void append_colour(std::string& out, std::uint8_t index, bool foreground) const;
  void append_glyph(std::string& out, char32_t glyph) const;
  bool bright_background_ok() const { return caps_.depth != ColourDepth::Ansi8; }

  TerminalCaps caps_;
  bool clear_ = true;
  std::string notice_;
  bool notice_changed_ = false;
  Grid shown_;
  TerminalSize shown_size_{0, 0};
  std::uint64_t version_ = 0;
  int focus_ = 0;
  bool ring_ = false;
  // The terminal's current colours and attributes.
  int fg_ = kUnknown, bg_ = kUnknown;
  bool bold_ = false, faint_ = false, reverse_ = false;
  int cursor_row_ = kUnknown, cursor_col_ = kUnknown;  // 0-based; where output goes
};

}  // namespace k4
