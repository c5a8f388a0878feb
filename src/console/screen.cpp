#include "console/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/convert.h"
#include "console/font.h"

namespace k4 {

namespace {

constexpr std::uint8_t kBlank = 32;

// Where a row of text cells starts on the surface.
constexpr int pixel_row_of(int text_row) { return 8 * (text_row - 1); }

}  // namespace

Screen::Screen() {
  for (auto& line : cells_) line.fill(kBlank);
}

void Screen::set_display_mode(DisplayMode mode) {
  if (mode == DisplayMode::GraphicsMode && mode_ == DisplayMode::GraphicsMode) return;
  mode_ = mode;
  for (auto& line : cells_) line.fill(kBlank);
  pixels_.fill(0);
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
  fit(text.size());
  for (char c : text) put_char(static_cast<std::uint8_t>(c));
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
  if (column_ == width_ + 1) next_line();
  cells_[row_ - 1][column_ - 1] = code;
  if (mode_ == DisplayMode::GraphicsMode) {
    draw_glyph(&pixels_[pixel_row_of(row_) * kPixelWidth + 8 * (column_ - 1)], kPixelWidth, code,
               kGraphicsTextColour, 0);
  }
  ++column_;
  changed();
}

void Screen::next_line() {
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
  if (mode_ == DisplayMode::GraphicsMode && window_bottom_ > window_top_) {
    std::uint8_t* top = &pixels_[pixel_row_of(window_top_) * kPixelWidth];
    const std::size_t bytes = std::size_t(8) * (window_bottom_ - window_top_) * kPixelWidth;
    std::memmove(top, top + 8 * kPixelWidth, bytes);
  }
  blank_rows(window_bottom_, window_bottom_);
}

void Screen::blank_rows(int first, int last) {
  for (int r = first; r <= last; ++r) cells_[r - 1].fill(kBlank);
  if (mode_ == DisplayMode::GraphicsMode) {
    std::fill(pixels_.begin() + pixel_row_of(first) * kPixelWidth,
              pixels_.begin() + pixel_row_of(last + 1) * kPixelWidth, 0);
  }
  changed();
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

// Sets `width` by `height` pixels (both at least 1) from p to `index`, a
// row at a time with a few plain stores, overlapping where the width is not
// a multiple of the store; wide rows go to memset.
void fill_rows(std::uint8_t* p, int width, int height, std::uint8_t index) {
  const std::uint64_t eight = 0x0101010101010101u * index;
  const auto four = static_cast<std::uint32_t>(eight);
  if (width >= 64) {
    for (; height > 0; --height, p += kPixelWidth) std::memset(p, index, static_cast<std::size_t>(width));
  } else if (width >= 8) {
    for (; height > 0; --height, p += kPixelWidth) {
      for (int i = 0; i + 8 < width; i += 8) std::memcpy(p + i, &eight, 8);
      std::memcpy(p + width - 8, &eight, 8);
    }
  } else if (width >= 4) {
    for (; height > 0; --height, p += kPixelWidth) {
      std::memcpy(p, &four, 4);
      std::memcpy(p + width - 4, &four, 4);
    }
  } else {
    for (; height > 0; --height, p += kPixelWidth) {
      p[0] = index;
      p[width / 2] = index;
      p[width - 1] = index;
    }
  }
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

// Moved by the origin (the viewport's top-left) and clipped to the viewport.
void Screen::fill_pixel_box(const PixelBox& box, std::uint8_t index) {
  if (mode_ != DisplayMode::GraphicsMode) return;
  const int left = std::max(box.left + viewport_.left, viewport_.left);
  const int right = std::min(box.right + viewport_.left, viewport_.right);
  const int top = std::max(box.top + viewport_.top, viewport_.top);
  const int bottom = std::min(box.bottom + viewport_.top, viewport_.bottom);
  if (left > right || top > bottom) return;
  fill_rows(&pixels_[top * kPixelWidth + left], right - left + 1, bottom - top + 1, index);
  changed();
}

}  // namespace k4
