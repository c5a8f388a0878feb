// The console display: a 40x25 text screen, and in graphics mode a 320x200
// surface of 16 colours on which the same 40x25 text cells are drawn 8x8
// pixels each.
//
// Rows and columns are 1-based; pixels 0-based from the top-left corner.
// Nothing here draws on a real device: platforms read cells(), pixels(),
// version() and bells() and show them however they can.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace k4 {

enum class DisplayMode { StartupMode, TextMode, GraphicsMode };

inline constexpr int kTextRows = 25;
inline constexpr int kTextColumns = 40;
inline constexpr int kStartupColumns = 80;  // the console found at start-up
inline constexpr int kPixelWidth = 320;
inline constexpr int kPixelHeight = 200;

// Palette index -> 0xRRGGBB: the 16 colours of the PC colour adapters.
inline constexpr std::array<std::uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

inline constexpr std::uint8_t kTextColour = 7;       // characters in text mode
inline constexpr std::uint8_t kGraphicsTextColour = 15;

// The rectangle that confines drawing; edges inclusive, screen pixels.
struct Viewport {
  int left = 0, top = 0, right = kPixelWidth - 1, bottom = kPixelHeight - 1;
};

// The palette index a colour number draws in: its low eight bits (two's
// complement for a negative number), anything above 15 drawn as 15.
constexpr std::uint8_t colour_index(int colour) {
  const auto low = static_cast<std::uint8_t>(colour & 0xFF);
  return low > 15 ? 15 : low;
}
// Any colour value: rounded to the nearest whole number (ties to even),
// then as above, modulo 256. A value that is not finite draws 15.
std::uint8_t colour_index(double colour);

// A box of whole drawing coordinates (relative to the viewport's origin),
// edges inclusive; it holds no pixel when left > right or top > bottom.
struct PixelBox {
  int left = 1, top = 1, right = 0, bottom = 0;
};

// The box fill_box draws for the corners (x1, y1) and (x2, y2): each
// coordinate rounded to the nearest whole number, ties to even, and each
// pair put in order. Coordinates beyond +-2^23 are held there, so far
// outside any viewport that clipping treats them alike; a non-finite corner
// gives a box with no pixel.
PixelBox pixel_box(float x1, float y1, float x2, float y2);

// Sets `width` by `height` pixels (both at least 1) from p, rows
// kPixelWidth apart, to a palette index, a row at a time with a few plain
// stores, overlapping where the width is not a multiple of the store; wide
// rows go to memset. `eight` is the index in each of its bytes.
[[gnu::always_inline]] inline void fill_rows(std::uint8_t* p, int width, int height, std::uint64_t eight) {
  const auto four = static_cast<std::uint32_t>(eight);
  const auto index = static_cast<std::uint8_t>(eight);
  std::uint8_t* const end = p + height * kPixelWidth;
  if (width < 8) {  // a block of the grid is 7 wide: the commonest first
    if (width >= 4) {
      do {
        std::memcpy(p, &four, 4);
        std::memcpy(p + width - 4, &four, 4);
      } while ((p += kPixelWidth) != end);
    } else {
      do {
        p[0] = index;
        p[width / 2] = index;
        p[width - 1] = index;
      } while ((p += kPixelWidth) != end);
    }
  } else if (width < 64) {
    do {
      for (int i = 0; i + 8 < width; i += 8) std::memcpy(p + i, &eight, 8);
      std::memcpy(p + width - 8, &eight, 8);
    } while ((p += kPixelWidth) != end);
  } else {
    do std::memset(p, index, static_cast<std::size_t>(width));
    while ((p += kPixelWidth) != end);
  }
}

// A picture of the whole 320x200 surface: palette indices (0-15), row by
// row from the top-left corner. The machine's own, a frame shown, a frame
// recorded: one type.
using Pixels = std::array<std::uint8_t, kPixelWidth * kPixelHeight>;

class Screen {
 public:
  using Cells = std::array<std::array<std::uint8_t, kStartupColumns>, kTextRows>;

  Screen();

  // Switching always blanks, except a request for graphics while graphics
  // is shown, which changes nothing at all. Window becomes rows 1-24.
  void set_display_mode(DisplayMode mode);
  // 1 <= top <= bottom <= 25 (clamped into range); cursor to (top, 1).
  void set_text_window(int top, int bottom);
  // Rows of the window or row 25, columns 1-40; anything else is clamped.
  void move_cursor(int row, int column);
  // Blanks the window and row 25; cursor to (window_top, 1).
  void clear_screen();
  void print_text(std::string_view text);
  void print_line(std::string_view text);

  // Graphics side. Both act only in graphics mode.
  void set_viewport(int x1, int y1, int x2, int y2);
  // Corners in drawing coordinates (relative to the viewport's top-left),
  // any order; rounded half to even; clipped. Non-finite corners draw
  // nothing; colour is taken modulo 256, above 15 drawn as 15.
  void fill_box(float x1, float y1, float x2, float y2, int colour);
  // fill_box with a colour index already reduced to 0-15.
  void fill_box_index(float x1, float y1, float x2, float y2, std::uint8_t index);
  // fill_box of a box already rounded (pixel_box), in colour index 0-15.
  // Inline: a run of "plot" lines is little else.
  [[gnu::always_inline]] void fill_pixel_box(const PixelBox& box, std::uint8_t index) {
    fill_pixel_boxes(1, [&](int, PixelBox& out) { return out = box, true; }, index);
  }
  // fill_pixel_box of boxes one after another, as long as `next(i, box)`
  // gives the i-th (0 <= i < most) and returns true; how many it gave.
  // The screen's state stays in registers for the whole series (a caller
  // with a long series keeps it out of its own loop, so that it has the
  // registers to itself).
  template <class Next>
  [[gnu::always_inline]] int fill_pixel_boxes(int most, Next next, std::uint8_t index) {
    int given = 0;
    PixelBox box;
    if (mode_ != DisplayMode::GraphicsMode) {
      while (given < most && next(given, box)) ++given;
      return given;
    }
    if (unpainted_rows_) paint();
    const Viewport v = viewport_;
    // Clipped in drawing coordinates, from the viewport's top-left pixel:
    // fewer values live through the loop than in screen coordinates.
    std::uint8_t* origin = pixels_.data() + v.top * kPixelWidth + v.left;
#if defined(__GNUC__) && !defined(__wasm__)
    // One pointer in one register: left to itself GCC keeps the pixels and
    // the offset apart and spills both, a third of the time of a plot.
    asm("" : "+r"(origin));
#endif
    const int last_x = v.right - v.left, last_y = v.bottom - v.top;
    const std::uint64_t eight = 0x0101010101010101u * index;
    std::uint64_t drawn = 0;
    for (; given < most && next(given, box); ++given) {
      const int left = std::max(box.left, 0), right = std::min(box.right, last_x);
      const int top = std::max(box.top, 0), bottom = std::min(box.bottom, last_y);
      if (left > right || top > bottom) continue;
      fill_rows(origin + top * kPixelWidth + left, right - left + 1, bottom - top + 1, eight);
      ++drawn;
    }
    version_ += drawn;
    return given;
  }

  DisplayMode mode() const { return mode_; }
  int width() const { return width_; }
  int window_top() const { return window_top_; }
  int window_bottom() const { return window_bottom_; }
  int row() const { return row_; }
  int column() const { return column_; }  // width()+1 is the pending wrap
  const Viewport& viewport() const { return viewport_; }

  // The texts printed (print_text, print_line) that ran past the end of a
  // row and on into the next, whole: the rows they ran on to may be written
  // over at once (the machine puts what comes next on the row below a
  // text's first), so whoever reads the screen out takes them from here.
  // ran_on_count() counts them since the screen began; ran_on(i) is the
  // i-th (0-based) while it is among the last kRanOnKept, else empty.
  static constexpr int kRanOnKept = 8;
  std::uint64_t ran_on_count() const { return ran_on_count_; }
  std::string_view ran_on(std::uint64_t i) const {
    return i < ran_on_count_ && ran_on_count_ - i <= kRanOnKept ? std::string_view(ran_on_[i % kRanOnKept])
                                                                 : std::string_view();
  }
  // Character code of a cell (0 is blank), row 1-25, column 1-width().
  std::uint8_t cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  const Cells& cells() const { return cells_; }
  // Colour indices, row-major; meaningful in graphics mode (black otherwise).
  const Pixels& pixels() const {
    if (unpainted_rows_) paint();
    return pixels_;
  }
  std::uint8_t pixel(int x, int y) const { return pixels()[y * kPixelWidth + x]; }

  // Grows by one on every change to what the display shows.
  std::uint64_t version() const { return version_; }
  // Grows by one each time code 7 is written.
  std::uint64_t bells() const { return bells_; }
  // Grows by one each time the cursor goes on to the next row (a line end,
  // a wrap, a scroll): the work printing did, whatever it left shown.
  std::uint64_t rows_moved() const { return rows_moved_; }

 private:
  void put_char(std::uint8_t code);
  void write_glyph(std::uint8_t code);
  void write_glyphs(const std::uint8_t* codes, int count);
  void tab();
  void next_line();
  void scroll_window();
  void blank_rows(int first, int last);
  void fit(std::size_t length);
  void changed() { ++version_; }
  // Graphics text: the glyphs written into a row are painted into the
  // pixels when the pixels are next read or drawn on, each once, so that a
  // scroll of rows of text moves cells and not pixels.
  static constexpr std::uint64_t kWholeRow = (std::uint64_t{1} << kTextColumns) - 1;
  void unpaint(int row, std::uint64_t cells) { unpaint_row(row, unpainted_[row - 1] | cells); }
  void unpaint_row(int row, std::uint64_t cells);
  void paint() const;

  DisplayMode mode_ = DisplayMode::StartupMode;
  int width_ = kStartupColumns;
  int window_top_ = 1, window_bottom_ = kTextRows - 1;
  int row_ = 1, column_ = 1;
  Viewport viewport_;
  Cells cells_{};
  // What pixels() shows; rows of unpainted_ mark the cells (bit c-1 for
  // column c) whose pixels are still to be painted as the glyph the cell
  // holds, and unpainted_rows_ the rows that have any (bit r-1 for row r).
  mutable Pixels pixels_{};
  mutable std::array<std::uint64_t, kTextRows> unpainted_{};
  mutable std::uint32_t unpainted_rows_ = 0;
  std::uint64_t version_ = 0;
  std::uint64_t bells_ = 0;
  std::uint64_t wraps_ = 0;  // texts written on past a row's end
  std::array<std::string, kRanOnKept> ran_on_{};
  std::uint64_t ran_on_count_ = 0;
  std::uint64_t rows_moved_ = 0;
};

}  // namespace k4
