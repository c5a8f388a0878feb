// Turns the machine's Screen into what a character terminal shows, and the
// bytes that bring the terminal from the last frame to the next.
//
// Text mode shows the 40x25 cells; graphics mode shows the 40x40 block grid
// as half blocks (two blocks per terminal cell, 20 rows) with the four text
// rows 22-25 below it. The picture is centred; a terminal with fewer rows
// shows the rows around a focus row and marks the hidden side with a small
// arrow in the margin; below 40 columns a short message replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.h"

namespace k4 {

enum class ColourDepth { Indexed256, TrueColour };

struct TerminalSize {
  int rows = 24;
  int columns = 80;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The xterm 256-colour index (16-255, which terminals do not re-theme)
// nearest to a palette colour.
std::uint8_t xterm_index_of(std::uint8_t palette_index);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColourDepth depth) : depth_(depth) {}

  // The bytes that turn the last frame into this one: only changed cells,
  // colours only where they change, a bell when screen.bells() grew; empty
  // when nothing changed. `focus_row` (1-25) is the screen row that must
  // stay visible on a short terminal. The first frame, and the first after
  // invalidate() or a change of size, clears the terminal and draws it all.
  std::string frame(const Screen& screen, int focus_row, TerminalSize size);
  // The terminal's contents are unknown (resized, disturbed).
  void invalidate() { clear_ = true; }

 private:
  static constexpr std::uint8_t kDefaultColour = 0xFF;  // the terminal's own
  static constexpr int kUnknown = -1;
  struct Cell {
    char32_t glyph = U' ';
    std::uint8_t fg = kDefaultColour, bg = kDefaultColour;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  using Grid = std::vector<Cell>;

  static Cell half_blocks(std::uint8_t upper, std::uint8_t lower);
  Grid layout(const Screen& screen, int focus_row, TerminalSize size) const;
  void draw(Grid& grid, const Screen& screen, int focus_row, TerminalSize size) const;
  void move_to(std::string& out, int row, int column);
  void set_colours(std::string& out, const Cell& cell);
  void append_colour(std::string& out, std::uint8_t index, bool foreground) const;

  ColourDepth depth_;
  bool clear_ = true;
  Grid shown_;
  TerminalSize shown_size_{0, 0};
  std::uint64_t version_ = 0;
  int focus_ = 0;
  std::uint64_t bells_ = 0;
  int fg_ = kUnknown, bg_ = kUnknown;              // the terminal's current colours
  int cursor_row_ = kUnknown, cursor_col_ = kUnknown;  // 0-based; where output goes
};

}  // namespace k4
