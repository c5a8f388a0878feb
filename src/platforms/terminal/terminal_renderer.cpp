#include "platforms/terminal/terminal_renderer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console/cp437.h"

namespace k4 {

namespace {

constexpr char32_t kUpperHalf = U'\u2580';
constexpr char32_t kLowerHalf = U'\u2584';
constexpr char32_t kArrowUp = U'\u25B2', kArrowDown = U'\u25BC';
constexpr std::uint8_t kMarkColour = 8;
constexpr int kPictureRows = kTextRows;      // text mode
constexpr int kBlockRows = 20;               // graphics: 40 block rows, two per terminal row
constexpr int kFirstGraphicsTextRow = 22;    // rows 22-25 show below the blocks
constexpr std::string_view kTooNarrow = "k4 needs 40 columns";

int channel_distance(int a, int b) { return (a - b) * (a - b); }

int rgb_distance(std::uint32_t a, std::uint32_t b) {
  return channel_distance(a >> 16 & 0xFF, b >> 16 & 0xFF) + channel_distance(a >> 8 & 0xFF, b >> 8 & 0xFF) +
         channel_distance(a & 0xFF, b & 0xFF);
}

std::uint32_t xterm_rgb(int index) {
  if (index >= 232) {
    const std::uint32_t v = 8 + 10 * (index - 232);
    return v << 16 | v << 8 | v;
  }
  static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return std::uint32_t(kLevels[i / 36]) << 16 | std::uint32_t(kLevels[i / 6 % 6]) << 8 |
         std::uint32_t(kLevels[i % 6]);
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\u00A0'; }

}  // namespace

std::uint8_t xterm_index_of(std::uint8_t palette_index) {
  static const std::array<std::uint8_t, 16> kNearest = [] {
    std::array<std::uint8_t, 16> table{};
    for (std::size_t p = 0; p < table.size(); ++p) {
      int best = 16;
      for (int i = 17; i < 256; ++i)
        if (rgb_distance(xterm_rgb(i), kPalette[p]) < rgb_distance(xterm_rgb(best), kPalette[p])) best = i;
      table[p] = static_cast<std::uint8_t>(best);
    }
    return table;
  }();
  return kNearest[palette_index & 15];
}

TerminalRenderer::Grid TerminalRenderer::layout(const Screen& screen, int focus_row, TerminalSize size) const {
  Grid grid(static_cast<std::size_t>(size.rows) * size.columns);
  if (size.columns < kTextColumns) {
    const int row = size.rows / 2;
    const int n = std::min<int>(size.columns, kTooNarrow.size());
    for (int i = 0; i < n; ++i) grid[row * size.columns + i].glyph = static_cast<char32_t>(kTooNarrow[i]);
    return grid;
  }
  draw(grid, screen, focus_row, size);
  return grid;
}

// One terminal cell of two blocks. Where one of them is black, black is the
// cell's background: a font whose half block falls short of the cell's
// edge then leaves a black seam, which the black around it hides, instead
// of a coloured one.
TerminalRenderer::Cell TerminalRenderer::half_blocks(std::uint8_t upper, std::uint8_t lower) {
  if (upper == lower) return Cell{U' ', upper, upper};
  if (upper == 0) return Cell{kLowerHalf, lower, upper};
  return Cell{kUpperHalf, upper, lower};
}

// The picture as rows of 40 cells, cropped to the terminal around the focus.
void TerminalRenderer::draw(Grid& grid, const Screen& screen, int focus_row, TerminalSize size) const {
  std::vector<std::array<Cell, kTextColumns>> picture;
  auto text_row = [&](int row, std::uint8_t colour) {
    auto& out = picture.emplace_back();
    for (int c = 0; c < kTextColumns; ++c)
      out[c] = Cell{cp437_to_unicode(screen.cell(row, c + 1)), colour, 0};
  };
  int focus = focus_row - 1;
  if (screen.mode() == DisplayMode::GraphicsMode) {
    for (int r = 0; r < kBlockRows; ++r) {
      auto& out = picture.emplace_back();
      for (int x = 0; x < kTextColumns; ++x) {
        // Block (x, y) covers pixels 40+6x..46+6x, 4y..4y+4: read inside it.
        const std::uint8_t upper = screen.pixel(43 + 6 * x, 2 + 8 * r);
        const std::uint8_t lower = screen.pixel(43 + 6 * x, 6 + 8 * r);
        out[x] = half_blocks(upper, lower);
      }
    }
    for (int row = kFirstGraphicsTextRow; row <= kTextRows; ++row) text_row(row, kGraphicsTextColour);
    focus = kBlockRows + std::max(focus_row, kFirstGraphicsTextRow) - kFirstGraphicsTextRow;
  } else {
    for (int row = 1; row <= kPictureRows; ++row) text_row(row, kTextColour);
  }
  for (auto& line : picture)
    for (Cell& cell : line)
      if (is_blank(cell.glyph)) cell.fg = kDefaultColour;  // a blank has no foreground

  const int total = static_cast<int>(picture.size());
  const int shown = std::min(total, size.rows);
  const int first = std::clamp(focus - shown + 1, 0, total - shown);
  const int top = (size.rows - shown) / 2;
  const int left = (size.columns - kTextColumns) / 2;
  for (int r = 0; r < shown; ++r)
    std::copy(picture[first + r].begin(), picture[first + r].end(),
              grid.begin() + (top + r) * size.columns + left);
  if (left >= 2) {
    if (first > 0) grid[top * size.columns + left - 2] = Cell{kArrowUp, kMarkColour, kDefaultColour};
    if (first + shown < total)
      grid[(top + shown - 1) * size.columns + left - 2] = Cell{kArrowDown, kMarkColour, kDefaultColour};
  }
}

std::string TerminalRenderer::frame(const Screen& screen, int focus_row, TerminalSize size) {
  size.rows = std::max(size.rows, 1);
  size.columns = std::max(size.columns, 1);
  const bool same = !clear_ && size == shown_size_ && screen.version() == version_ && focus_row == focus_;
  if (same && screen.bells() == bells_) return {};
  std::string out;
  if (!same) {
    if (clear_ || size != shown_size_) {
      out += "\x1b[0m\x1b[2J";
      fg_ = bg_ = kDefaultColour;
      cursor_row_ = cursor_col_ = kUnknown;
      shown_.assign(static_cast<std::size_t>(size.rows) * size.columns, Cell{});
      shown_size_ = size;
      clear_ = false;
    }
    const Grid want = layout(screen, focus_row, size);
    for (int r = 0; r < size.rows; ++r) {
      for (int c = 0; c < size.columns; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * size.columns + c;
        if (want[i] == shown_[i]) continue;
        move_to(out, r, c);
        set_colours(out, want[i]);
        append_utf8(out, want[i].glyph);
        shown_[i] = want[i];
        cursor_col_ = c + 1 < size.columns ? c + 1 : kUnknown;  // no trust in a pending wrap
      }
    }
    version_ = screen.version();
    focus_ = focus_row;
  }
  if (screen.bells() != bells_) {
    out += '\a';
    bells_ = screen.bells();
  }
  return out;
}

void TerminalRenderer::move_to(std::string& out, int row, int column) {
  if (row == cursor_row_ && column == cursor_col_) return;
  out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
  cursor_row_ = row;
  cursor_col_ = column;
}

void TerminalRenderer::set_colours(std::string& out, const Cell& cell) {
  const bool fg = !is_blank(cell.glyph) && cell.fg != fg_;
  const bool bg = cell.bg != bg_;
  if (!fg && !bg) return;
  out += "\x1b[";
  if (fg) append_colour(out, cell.fg, true);
  if (fg && bg) out += ';';
  if (bg) append_colour(out, cell.bg, false);
  out += 'm';
  if (fg) fg_ = cell.fg;
  if (bg) bg_ = cell.bg;
}

void TerminalRenderer::append_colour(std::string& out, std::uint8_t index, bool foreground) const {
  if (index == kDefaultColour) {
    out += foreground ? "39" : "49";
    return;
  }
  out += foreground ? "38;" : "48;";
  if (depth_ == ColourDepth::Indexed256) {
    out += "5;" + std::to_string(xterm_index_of(index));
    return;
  }
  const std::uint32_t rgb = kPalette[index & 15];
  out += "2;" + std::to_string(rgb >> 16 & 0xFF) + ';' + std::to_string(rgb >> 8 & 0xFF) + ';' +
         std::to_string(rgb & 0xFF);
}

}  // namespace k4
