#include "console/screen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "console/convert.h"
#include "console/font.h"

namespace k4 {

namespace {

constexpr std::uint8_t kBlank = 32;

// Where a row of text cells starts on the surface.
constexpr int pixel_row_of(int text_row) { return 8 * (text_row - 1); }

// The codes put_char acts on rather than drawing: bell, tab, line ends,
// home, clear and the four cursor moves.
constexpr std::uint32_t kControlCodes =
    1u << 7 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 28 | 1u << 29 | 1u << 30 | 1u << 31;
constexpr bool draws(std::uint8_t code) { return code >= 32 || !(kControlCodes >> code & 1); }

// Each glyph's eight pixel rows as graphics text draws them (colour
// kGraphicsTextColour on 0), eight pixel bytes a row, ready to store.
using GlyphRows = std::array<std::array<std::uint64_t, 8>, 256>;
const GlyphRows& graphics_glyph_rows() {
  static const GlyphRows table = [] {
    GlyphRows rows{};
    const std::uint64_t ink = 0x0101010101010101u * kGraphicsTextColour;
    for (int code = 0; code < 256; ++code)
      for (int y = 0; y < 8; ++y) rows[code][y] = kGlyphRowMasks[glyph(static_cast<std::uint8_t>(code))[y]] & ink;
    return rows;
  }();
  return table;
}

}  // namespace

Screen::Screen() {
  for (auto& line : cells_) line.fill(kBlank);
}

void Screen::set_display_mode(DisplayMode mode) {
  if (mode == DisplayMode::GraphicsMode && mode_ == DisplayMode::GraphicsMode) return;
  mode_ = mode;
  for (auto& line : cells_) line.fill(kBlank);
  pixels_.fill(0);
  unpainted_.fill(0);
  unpainted_rows_ = 0;
  width_ = kTextColumns;
  window_top_ = 1;
  window_bottom_ = kTextRows - 1;
  row_ = 1;
  column_ = 1;
  viewport_ = Viewport{};
  changed();
}

void Screen::set_text_window(int top, int bottom) {
  top = std::clamp(top, 1, kTextRows);
  bottom = std::clamp(bottom, top, kTextRows);
  window_top_ = top;
  window_bottom_ = bottom;
  row_ = top;
  column_ = 1;
}

void Screen::move_cursor(int row, int column) {
  if (row != kTextRows) row = std::clamp(row, window_top_, window_bottom_);
  row_ = row;
  column_ = std::clamp(column, 1, width_);
}

void Screen::clear_screen() {
  blank_rows(window_top_, window_bottom_);
  blank_rows(kTextRows, kTextRows);
  row_ = window_top_;
  column_ = 1;
}

void Screen::print_text(std::string_view text) {
  const std::uint64_t wraps = wraps_;
  fit(text.size());
  const auto* at = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = at + text.size();
  while (at != end) {
    // The codes that draw, as many as the row has room for, in one go.
    const auto* run = at;
    const auto* room = at + std::min<std::ptrdiff_t>(end - at, width_ + 1 - column_);
    while (run != room && draws(*run)) ++run;
    if (run != at) {
      write_glyphs(at, static_cast<int>(run - at));
      at = run;
      continue;
    }
    put_char(*at++);
  }
  if (wraps_ != wraps) {
    // (The strings keep their room: a run of long lines allocates nothing.)
    ran_on_[ran_on_count_ % kRanOnKept].assign(text);
    ++ran_on_count_;
  }
}

void Screen::print_line(std::string_view text) {
  print_text(text);
  next_line();
}

// A text that does not fit in the rest of the row starts on the next one,
// unless the cursor already stands at the start of a row.
void Screen::fit(std::size_t length) {
  const int room = width_ - column_ + 1;
  if (length > static_cast<std::size_t>(room) && column_ != 1) next_line();
}

void Screen::put_char(std::uint8_t code) {
  switch (code) {
    case 7:
      ++bells_;
      return;
    case 9:
      tab();
      return;
    case 10:
    case 13:
      next_line();
      return;
    case 11:
      row_ = window_top_;
      column_ = 1;
      return;
    case 12:
      blank_rows(window_top_, window_bottom_);
      row_ = window_top_;
      column_ = 1;
      return;
    case 28:  // right; the pending wrap counts as the last column
      if (column_ < width_) {
        ++column_;
      } else if (row_ >= window_top_ && row_ < window_bottom_) {
        ++row_;
        column_ = 1;
      }
      return;
    case 29:  // left
      if (column_ > 1) {
        column_ = std::min(column_ - 1, width_);
      } else if (row_ > window_top_ && row_ <= window_bottom_) {
        --row_;
        column_ = width_;
      }
      return;
    case 30:  // up
      if (row_ > window_top_ && row_ <= window_bottom_) --row_;
      return;
    case 31:  // down
      if (row_ >= window_top_ && row_ < window_bottom_) ++row_;
      return;
    default:
      write_glyph(code);
  }
}

// One blank, then more until the cursor reaches a multiple-of-8 tab stop.
void Screen::tab() {
  write_glyph(kBlank);
  while ((column_ - 1) % 8 != 0) write_glyph(kBlank);
}

void Screen::write_glyph(std::uint8_t code) {
  if (column_ == width_ + 1) {
    next_line();
    ++wraps_;
  }
  cells_[row_ - 1][column_ - 1] = code;
  if (mode_ == DisplayMode::GraphicsMode) unpaint(row_, std::uint64_t{1} << (column_ - 1));
  ++column_;
  changed();
}

// `count` drawing codes that fit in the rest of the cursor's row: what
// write_glyph does for each, in one pass.
void Screen::write_glyphs(const std::uint8_t* codes, int count) {
  std::memcpy(&cells_[row_ - 1][column_ - 1], codes, static_cast<std::size_t>(count));
  if (mode_ == DisplayMode::GraphicsMode) unpaint(row_, ((std::uint64_t{1} << count) - 1) << (column_ - 1));
  column_ += count;
  version_ += static_cast<std::uint64_t>(count);
}

void Screen::next_line() {
  ++rows_moved_;
  column_ = 1;
  if (row_ == window_bottom_ || (row_ == kTextRows && window_bottom_ < kTextRows)) {
    scroll_window();
    row_ = window_bottom_;
  } else {
    row_ = std::min(row_ + 1, kTextRows);
  }
}

// The window's rows move up by one; its bottom row becomes blank. In
// graphics mode only the window's own pixel rows move.
void Screen::scroll_window() {
  if (window_bottom_ > window_top_) {
    std::memmove(cells_[window_top_ - 1].data(), cells_[window_top_].data(),
                 sizeof cells_[0] * static_cast<std::size_t>(window_bottom_ - window_top_));
  }
  if (mode_ == DisplayMode::GraphicsMode) {
    // A row that is all glyphs yet to be painted moves as its cells did;
    // only pixels already painted (or drawn over) are moved.
    for (int r = window_top_; r < window_bottom_; ++r) {
      const std::uint64_t below = unpainted_[r];  // row r + 1
      if (below != kWholeRow) {
        std::uint8_t* to = &pixels_[pixel_row_of(r) * kPixelWidth];
        std::memcpy(to, to + 8 * kPixelWidth, 8 * kPixelWidth);
      }
      unpaint_row(r, below);
    }
  }
  blank_rows(window_bottom_, window_bottom_);
}

// In graphics mode a blank row's pixels are those of its blank glyphs.
void Screen::blank_rows(int first, int last) {
  for (int r = first; r <= last; ++r) {
    cells_[r - 1].fill(kBlank);
    if (mode_ == DisplayMode::GraphicsMode) unpaint_row(r, kWholeRow);
  }
  changed();
}

void Screen::unpaint_row(int row, std::uint64_t cells) {
  unpainted_[row - 1] = cells;
  if (cells) unpainted_rows_ |= 1u << (row - 1);
  else unpainted_rows_ &= ~(1u << (row - 1));
}

void Screen::paint() const {
  const GlyphRows& glyphs = graphics_glyph_rows();
  for (std::uint32_t rows = unpainted_rows_; rows; rows &= rows - 1) {
    const int r = std::countr_zero(rows);
    const std::uint8_t* codes = cells_[r].data();
    std::uint8_t* line = &pixels_[8 * r * kPixelWidth];
    for (std::uint64_t cells = unpainted_[r]; cells; cells &= cells - 1) {
      const int c = std::countr_zero(cells);
      const auto& g = glyphs[codes[c]];
      for (int y = 0; y < 8; ++y) std::memcpy(line + y * kPixelWidth + 8 * c, &g[y], 8);
    }
    unpainted_[r] = 0;
  }
  unpainted_rows_ = 0;
}

void Screen::set_viewport(int x1, int y1, int x2, int y2) {
  if (mode_ != DisplayMode::GraphicsMode) return;
  auto clamp_x = [](int x) { return std::clamp(x, 0, kPixelWidth - 1); };
  auto clamp_y = [](int y) { return std::clamp(y, 0, kPixelHeight - 1); };
  viewport_.left = clamp_x(std::min(x1, x2));
  viewport_.right = clamp_x(std::max(x1, x2));
  viewport_.top = clamp_y(std::min(y1, y2));
  viewport_.bottom = clamp_y(std::max(y1, y2));
}

namespace {

// x rounded to the nearest whole number, ties to even, for a finite x;
// held within +-2^23, which already lies far outside any viewport. Below
// 2^23, adding and taking away 2^23 leaves the nearest whole number (the
// sum has no bits below 1 and is rounded to nearest, ties to even).
int whole_coordinate(float x) {
  constexpr float kFar = 0x1p23f;
  x = std::min(std::max(x, -kFar), kFar);
  const float shift = std::copysign(kFar, x);
  return static_cast<int>((x + shift) - shift);
}

}  // namespace

std::uint8_t colour_index(double colour) {
  if (!std::isfinite(colour)) return 15;
  double low = std::fmod(to_whole(colour), 256.0);  // exact
  if (low < 0) low += 256.0;
  return colour_index(static_cast<int>(low));
}

namespace {

inline PixelBox box_of(float x1, float y1, float x2, float y2) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return {};
  const int ax = whole_coordinate(x1), bx = whole_coordinate(x2);
  const int ay = whole_coordinate(y1), by = whole_coordinate(y2);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

}  // namespace

PixelBox pixel_box(float x1, float y1, float x2, float y2) { return box_of(x1, y1, x2, y2); }

void Screen::fill_box(float x1, float y1, float x2, float y2, int colour) {
  fill_box_index(x1, y1, x2, y2, colour_index(colour));
}

void Screen::fill_box_index(float x1, float y1, float x2, float y2, std::uint8_t index) {
  fill_pixel_box(box_of(x1, y1, x2, y2), index);
}

}  // namespace k4
