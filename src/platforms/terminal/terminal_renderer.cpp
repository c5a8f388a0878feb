#include "platforms/terminal/terminal_renderer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "console/cp437.h"

namespace k4 {

namespace {

constexpr char32_t kUpperHalf = U'\u2580';
constexpr char32_t kLowerHalf = U'\u2584';
constexpr char32_t kFullBlock = U'\u2588';
constexpr char32_t kArrowUp = U'\u25B2', kArrowDown = U'\u25BC';
constexpr std::uint8_t kMarkColour = 8;
constexpr int kPictureRows = kTextRows;      // text mode
constexpr int kBlockRows = 40;               // graphics: the block grid's rows
constexpr int kFirstGraphicsTextRow = 22;    // rows 22-25 show below the blocks
// How to leave and how to stop: one line below the picture, or two
// phrases beside it. A '_' joins words that stay on one line.
constexpr std::string_view kHintLine = "end_korvel leaves k4, Ctrl+C stops a run";
constexpr std::string_view kHintPhrases[] = {"end_korvel leaves", "Ctrl+C stops a run"};
constexpr int kHintGap = 2;  // columns between the picture and the hint beside it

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

// The words of `text` in lines of at most `width` characters, or nothing
// when a word is longer than that. '_' joins words (and shows as a blank).
std::optional<std::vector<std::string>> wrapped(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word(text.substr(at, end - at));
    std::replace(word.begin(), word.end(), '_', ' ');
    if (static_cast<int>(word.size()) > width) return std::nullopt;
    if (!lines.empty() && static_cast<int>(lines.back().size() + 1 + word.size()) <= width)
      lines.back() += ' ' + word;
    else
      lines.push_back(word);
    at = end + 1;
  }
  return lines;
}

std::string size_text(TerminalSize size) {
  return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

// Words of `text` in lines of at most `width` characters, a longer word cut.
std::vector<std::string> notice_lines(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    while (static_cast<int>(word.size()) > width) {
      lines.push_back(word.substr(0, static_cast<std::size_t>(width)));
      word.erase(0, static_cast<std::size_t>(width));
    }
    if (!lines.empty() && static_cast<int>(lines.back().size() + 1 + word.size()) <= width && !word.empty())
      lines.back() += ' ' + word;
    else if (!word.empty())
      lines.push_back(word);
  }
  return lines;
}

}  // namespace

std::string hint_text(std::string_view notice, int width) {
  std::string text(notice.substr(0, static_cast<std::size_t>(std::max(width, 0))));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return text;
}

void TerminalRenderer::set_notice(std::string_view notice) {
  if (notice == notice_) return;
  notice_ = notice;
  notice_changed_ = true;
}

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

std::uint8_t ansi_index_of(std::uint8_t palette_index) {
  // The palette is ordered blue-green-red, ANSI red-green-blue.
  static constexpr std::uint8_t kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[palette_index & 7];
}

// Two blocks in one terminal cell. Where one of them is black, black is the
// cell's background: a font whose half block falls short of the cell's
// edge then leaves a black seam, which the black around it hides, instead
// of a coloured one. With 8 colours, whose backgrounds have no bright
// forms, a bright block is the foreground wherever it can be.
TerminalRenderer::Cell TerminalRenderer::blocks(std::uint8_t upper, std::uint8_t lower) const {
  if (caps_.depth == ColourDepth::Mono) {
    const char32_t glyph = upper && lower ? kFullBlock : upper ? kUpperHalf : lower ? kLowerHalf : U' ';
    return Cell{glyph};
  }
  if (upper == lower) {
    if (upper >= 8 && !bright_background_ok()) return Cell{kFullBlock, upper, static_cast<std::uint8_t>(upper - 8)};
    return Cell{U' ', upper, upper};
  }
  if (upper == 0) return Cell{kLowerHalf, lower, upper};
  if (!bright_background_ok() && lower >= 8) {
    if (upper < 8) return Cell{kLowerHalf, lower, upper};
    return Cell{kUpperHalf, upper, static_cast<std::uint8_t>(lower - 8)};
  }
  return Cell{kUpperHalf, upper, lower};
}

// One block in one cell, for a character set without half blocks.
TerminalRenderer::Cell TerminalRenderer::block(std::uint8_t colour) const {
  if (caps_.depth == ColourDepth::Mono)
    return Cell{U' ', kDefaultColour, kDefaultColour, colour ? kReverse : std::uint8_t{0}};
  if (colour >= 8 && !bright_background_ok()) colour = static_cast<std::uint8_t>(colour - 8);
  return Cell{U' ', colour, colour};
}

TerminalRenderer::Grid TerminalRenderer::layout(const Screen& screen, int focus_row, TerminalSize size) const {
  Grid grid(static_cast<std::size_t>(size.rows) * size.columns);
  if (size.columns < kMinimumSize.columns || size.rows < kMinimumSize.rows) {
    draw_too_small(grid, size);
    return grid;
  }
  draw_hint(grid, size, draw(grid, screen, focus_row, size));
  if (caps_.depth == ColourDepth::Mono)
    for (Cell& cell : grid) cell.fg = cell.bg = kDefaultColour;
  return grid;
}

// The picture as rows of 40 cells, cropped to the terminal around the focus.
TerminalRenderer::Placed TerminalRenderer::draw(Grid& grid, const Screen& screen, int focus_row,
                                                TerminalSize size) const {
  std::vector<std::array<Cell, kTextColumns>> picture;
  auto text_row = [&](int row, std::uint8_t colour) {
    auto& out = picture.emplace_back();
    for (int c = 0; c < kTextColumns; ++c)
      out[c] = Cell{cp437_to_unicode(screen.cell(row, c + 1)), colour, 0};
  };
  // Block (x, y) covers pixels 40+6x..46+6x, 4y..4y+4: read inside it.
  auto block_colour = [&](int x, int y) { return screen.pixel(43 + 6 * x, 2 + 4 * y); };
  int focus = focus_row - 1;
  if (screen.mode() == DisplayMode::GraphicsMode) {
    const int per_cell = caps_.half_blocks ? 2 : 1;
    for (int y = 0; y < kBlockRows; y += per_cell) {
      auto& out = picture.emplace_back();
      for (int x = 0; x < kTextColumns; ++x)
        out[x] = per_cell == 2 ? blocks(block_colour(x, y), block_colour(x, y + 1)) : block(block_colour(x, y));
    }
    const int block_rows = static_cast<int>(picture.size());
    for (int row = kFirstGraphicsTextRow; row <= kTextRows; ++row) text_row(row, kGraphicsTextColour);
    focus = block_rows + std::max(focus_row, kFirstGraphicsTextRow) - kFirstGraphicsTextRow;
  } else {
    for (int row = 1; row <= kPictureRows; ++row) text_row(row, kTextColour);
  }
  for (auto& line : picture)
    for (Cell& cell : line)
      if (is_blank(cell.glyph) && !(cell.attributes & kReverse)) cell.fg = kDefaultColour;  // no foreground

  const int total = static_cast<int>(picture.size());
  const int shown = std::min(total, size.rows);
  const int first = std::clamp(focus - shown + 1, 0, total - shown);
  const int top = (size.rows - shown) / 2;
  const int left = (size.columns - kTextColumns) / 2;
  for (int r = 0; r < shown; ++r)
    std::copy(picture[first + r].begin(), picture[first + r].end(),
              grid.begin() + (top + r) * size.columns + left);
  if (left >= 2) {
    const char32_t up = caps_.unicode ? kArrowUp : U'^', down = caps_.unicode ? kArrowDown : U'v';
    if (first > 0) grid[top * size.columns + left - 2] = Cell{up, kMarkColour, kDefaultColour};
    if (first + shown < total)
      grid[(top + shown - 1) * size.columns + left - 2] = Cell{down, kMarkColour, kDefaultColour};
  }
  return Placed{top, shown, left};
}

// The hint goes on the first free row below the picture (after a blank row
// when there are two), else in the right margin next to the picture's last
// rows, else nowhere: it never covers the picture.
void TerminalRenderer::draw_hint(Grid& grid, TerminalSize size, Placed picture) const {
  // The machine's own colours, never the terminal's: its default
  // foreground is black on a light theme.
  auto put = [&](int row, int column, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      grid[row * size.columns + column + static_cast<int>(i)] =
          Cell{static_cast<char32_t>(static_cast<unsigned char>(text[i])), kHintColour, kHintBackground, kFaint};
  };
  const int below = size.rows - picture.top - picture.rows;
  if (!notice_.empty()) {
    const std::string text = hint_text(notice_, 1 << 12);
    if (below > 0) {
      const std::string line = text.substr(0, static_cast<std::size_t>(size.columns));
      put(picture.top + picture.rows + (below > 1 ? 1 : 0), (size.columns - static_cast<int>(line.size())) / 2,
          line);
      return;
    }
    const int column = picture.left + kTextColumns + kHintGap;
    if (size.columns - column < 8) return;
    auto lines = notice_lines(text, size.columns - column);
    if (static_cast<int>(lines.size()) > picture.rows) lines.resize(static_cast<std::size_t>(picture.rows));
    const int first = picture.top + picture.rows - static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) put(first + static_cast<int>(i), column, lines[i]);
    return;
  }
  if (below > 0) {
    const auto line = wrapped(kHintLine, size.columns);
    if (line && line->size() == 1) {
      const int row = picture.top + picture.rows + (below > 1 ? 1 : 0);
      put(row, (size.columns - static_cast<int>(line->front().size())) / 2, line->front());
    }
    return;
  }
  const int column = picture.left + kTextColumns + kHintGap;
  const int width = size.columns - column;
  std::vector<std::string> lines;
  for (std::string_view phrase : kHintPhrases) {
    const auto part = wrapped(phrase, width);
    if (!part) return;
    lines.insert(lines.end(), part->begin(), part->end());
  }
  if (static_cast<int>(lines.size()) > picture.rows) return;
  const int first = picture.top + picture.rows - static_cast<int>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) put(first + static_cast<int>(i), column, lines[i]);
}

// "k4 needs 40x24; this terminal is 10x1", centred, over several lines if
// need be, or in a shorter form where even that does not fit.
void TerminalRenderer::draw_too_small(Grid& grid, TerminalSize size) const {
  const std::string need = "k4 needs " + size_text(kMinimumSize);
  const std::string sizes[] = {need + "; this terminal is " + size_text(size), need + "; this is " + size_text(size),
                               need + ", has " + size_text(size)};
  const std::string shorter[] = {need, "needs " + size_text(kMinimumSize), "k4: " + size_text(kMinimumSize),
                                 size_text(kMinimumSize)};
  std::vector<std::string> lines;
  auto fits = [&](const std::string& text, int rows) {
    const auto wrap = wrapped(text, size.columns);
    if (!wrap || static_cast<int>(wrap->size()) > rows) return false;
    lines = *wrap;
    return true;
  };
  bool found = false;
  for (int rows : {1, size.rows})
    for (const auto& text : sizes) found = found || fits(text, rows);
  for (const auto& text : shorter) found = found || fits(text, 1);
  if (!found) lines = {size_text(kMinimumSize).substr(0, static_cast<std::size_t>(size.columns))};
  const int top = (size.rows - static_cast<int>(lines.size())) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int left = (size.columns - static_cast<int>(lines[i].size())) / 2;
    for (std::size_t c = 0; c < lines[i].size(); ++c)
      grid[(top + static_cast<int>(i)) * size.columns + left + static_cast<int>(c)].glyph =
          static_cast<char32_t>(lines[i][c]);
  }
}

std::string TerminalRenderer::frame(const Screen& screen, int focus_row, TerminalSize size) {
  size.rows = std::max(size.rows, 1);
  size.columns = std::max(size.columns, 1);
  const bool same = !clear_ && !notice_changed_ && size == shown_size_ && screen.version() == version_ &&
                    focus_row == focus_;
  notice_changed_ = false;
  if (same && !ring_) return {};
  std::string out;
  if (!same) {
    if (clear_ || size != shown_size_) {
      out += "\x1b[0m\x1b[2J";
      fg_ = bg_ = kDefaultColour;
      bold_ = faint_ = reverse_ = false;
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
        set_attributes(out, want[i]);
        append_glyph(out, want[i].glyph);
        shown_[i] = want[i];
        cursor_col_ = c + 1 < size.columns ? c + 1 : kUnknown;  // no trust in a pending wrap
      }
    }
    version_ = screen.version();
    focus_ = focus_row;
  }
  if (ring_) out += '\a';
  ring_ = false;
  return out;
}

void TerminalRenderer::move_to(std::string& out, int row, int column) {
  if (row == cursor_row_ && column == cursor_col_) return;
  out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
  cursor_row_ = row;
  cursor_col_ = column;
}

// Sends only what differs from the terminal's current state. A blank shows
// no foreground, so its foreground and intensity are left as they are.
void TerminalRenderer::set_attributes(std::string& out, const Cell& cell) {
  const std::size_t mark = out.size();
  out += "\x1b[";
  const std::size_t start = out.size();
  auto next = [&out, start] {
    if (out.size() > start) out += ';';
  };
  const bool reverse = cell.attributes & kReverse;
  if (!is_blank(cell.glyph) || reverse) {
    const bool faint = cell.attributes & kFaint;
    const bool bold = !faint && caps_.depth == ColourDepth::Ansi8 && cell.fg >= 8 && cell.fg < 16;
    if ((bold_ && !bold) || (faint_ && !faint)) out += "22";
    if (bold && !bold_) next(), out += '1';
    if (faint && !faint_) next(), out += '2';
    bold_ = bold;
    faint_ = faint;
    if (cell.fg != fg_) {
      next();
      append_colour(out, cell.fg, true);
      fg_ = cell.fg;
    }
  }
  if (reverse != reverse_) {
    next();
    out += reverse ? "7" : "27";
    reverse_ = reverse;
  }
  if (cell.bg != bg_) {
    next();
    append_colour(out, cell.bg, false);
    bg_ = cell.bg;
  }
  if (out.size() == start)
    out.resize(mark);
  else
    out += 'm';
}

void TerminalRenderer::append_colour(std::string& out, std::uint8_t index, bool foreground) const {
  if (index == kDefaultColour || caps_.depth == ColourDepth::Mono) {
    out += foreground ? "39" : "49";
    return;
  }
  switch (caps_.depth) {
    case ColourDepth::Ansi8:
      out += std::to_string((foreground ? 30 : 40) + ansi_index_of(index));
      return;
    case ColourDepth::Ansi16:
      out += std::to_string((foreground ? 30 : 40) + (index >= 8 ? 60 : 0) + ansi_index_of(index));
      return;
    case ColourDepth::Indexed256:
      out += foreground ? "38;5;" : "48;5;";
      out += std::to_string(xterm_index_of(index));
      return;
    default: {
      const std::uint32_t rgb = kPalette[index & 15];
      out += foreground ? "38;2;" : "48;2;";
      out += std::to_string(rgb >> 16 & 0xFF) + ';' + std::to_string(rgb >> 8 & 0xFF) + ';' +
             std::to_string(rgb & 0xFF);
    }
  }
}

// UTF-8, or the one byte of the terminal's character set ('?' for a glyph
// it lacks).
void TerminalRenderer::append_glyph(std::string& out, char32_t glyph) const {
  if (caps_.unicode) {
    append_utf8(out, glyph);
    return;
  }
  if (is_blank(glyph)) {
    out += ' ';
    return;
  }
  if (caps_.charset) {
    const auto found = caps_.charset->find(glyph);
    if (found != caps_.charset->end()) {
      out += found->second;
      return;
    }
  }
  out += glyph >= 0x20 && glyph < 0x7F ? static_cast<char>(glyph) : '?';
}

}  // namespace k4
