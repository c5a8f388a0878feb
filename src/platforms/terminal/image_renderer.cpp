#include "platforms/terminal/image_renderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platforms/driver/framebuffer.h"
#include "platforms/terminal/sixel_image.h"

namespace k4 {

namespace {

// Black everywhere (colour 16 is black in every 256-colour palette), so the
// margins around the picture are black like the window's.
constexpr std::string_view kClear = "\x1b[0;48;5;16m\x1b[2J\x1b[0m";

static_assert(kPixelHeight % ImageRenderer::kBandRows == 0, "bands cover the picture");

void copy_picture(const Screen& screen, Pixels& out) {
  const auto frame = render_frame(screen);
  std::transform(frame.begin(), frame.end(), out.begin(),
                 [](auto index) { return static_cast<std::uint8_t>(index); });
}

void move_to_cell(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

int round_down(int v, int step) { return v / step * step; }
int round_up(int v, int step) { return (v + step - 1) / step * step; }

}  // namespace

ImageLayout image_layout(ImageProtocol protocol, TerminalSize size, PixelSize cell, PixelSize sixel_limit) {
  ImageLayout layout;
  cell = clamped(cell, kLargestCell);
  layout.cell = cell;
  if (!cell.known() || size.rows < 1 || size.columns < 1) return layout;
  // In pixels, at most what a screen can be: a terminal of many cells told
  // large cells draws no larger a picture than the largest screen would.
  const long long rows = protocol == ImageProtocol::Sixel ? size.rows - 1 : size.rows;
  const int width = static_cast<int>(std::min<long long>(1LL * size.columns * cell.width, kLargestWindow.width));
  const int height = static_cast<int>(std::min<long long>(rows * cell.height, kLargestWindow.height));
  int scale = std::min({width / kPixelWidth, height / kPixelHeight, kLargestScale});
  if (protocol == ImageProtocol::Sixel && sixel_limit.known())
    scale = std::min({scale, sixel_limit.width / kPixelWidth, sixel_limit.height / kPixelHeight});
  if (scale < 1) return layout;
  layout.scale = scale;
  layout.left = (width - kPixelWidth * scale) / 2;
  layout.top = (height - kPixelHeight * scale) / 2;
  return layout;
}

ImageRenderer::ImageRenderer(ImageSettings settings, std::unique_ptr<ScreenRenderer> cells)
    : settings_(std::move(settings)), cells_(std::move(cells)) {}

void ImageRenderer::invalidate() {
  clear_ = true;
  cells_->invalidate();
}

std::string ImageRenderer::leave() const { return remove_images(); }

std::string ImageRenderer::remove_images() const {
  std::string out;
  if (settings_.protocol != ImageProtocol::Kitty || !images_sent_) return out;
  out += kitty_remove(kFirstImageId);
  for (std::size_t tile = 0; tile < tiles_.size(); ++tile)
    out += kitty_remove(kFirstTileId + static_cast<std::uint32_t>(tile));
  return out;
}

// Clearing the terminal takes the tiles' placements away; their images
// are sent again when next needed.
void ImageRenderer::forget_tiles() {
  tiles_.clear();
  for (auto& band : cell_tile_) band.fill(-1);
}

// A new size in cells may come with a new cell size (a font changed).
void ImageRenderer::relayout(TerminalSize size) {
  size_ = size;
  PixelSize cell = settings_.cell;
  const PixelSize window =
      clamped(settings_.window_pixels ? settings_.window_pixels() : PixelSize{}, kLargestWindow);
  if (window.known() && window.width >= size.columns && window.height >= size.rows)
    cell = PixelSize{window.width / size.columns, window.height / size.rows};
  layout_ = image_layout(settings_.protocol, size, cell, settings_.sixel_limit);
  clear_ = true;
}

std::string ImageRenderer::frame(const Screen& screen, int focus_row, TerminalSize size) {
  size.rows = std::max(size.rows, 1);
  size.columns = std::max(size.columns, 1);
  if (size != size_) relayout(size);
  std::string out;
  if (layout_.scale < 1) {
    if (!showing_cells_) {
      out += remove_images();
      images_sent_ = false;
      forget_tiles();
      cells_->invalidate();
      showing_cells_ = true;
    }
    if (ring_) cells_->ring();
    ring_ = false;
    out += cells_->frame(screen, focus_row, size);
    clear_ = true;
    return out;
  }
  showing_cells_ = false;
  if (notice_changed_ && !clear_) out += hint_row_cleared() + hint();
  notice_changed_ = false;
  if (clear_) {
    copy_picture(screen, shown_);
    out += full_picture();
  } else if (screen.version() != version_) {
    copy_picture(screen, next_);
    out += changed_parts(next_);
  }
  version_ = screen.version();
  if (ring_) out += '\a';
  ring_ = false;
  return out;
}

std::string ImageRenderer::full_picture() {
  std::string out(kClear);
  clear_ = false;
  out += hint();
  if (settings_.protocol == ImageProtocol::Kitty) {
    forget_tiles();
    band_pixels_ = shown_;
    for (int band = 0; band < kBands; ++band) band_slot_[band] = band;
    const int k = layout_.scale;
    int dx, dy;
    out += kitty_position(layout_.left, layout_.top, dx, dy);
    const ScaledPicture image{&shown_, k, 0, 0};
    out += kitty_show(png_, kFirstImageId, image, Rect{0, 0, kPixelWidth * k, kPixelHeight * k}, dx, dy);
    placed_ = {SlotRun{0, 0, kBands}};  // kitty_show's placement
    images_sent_ = true;
    return out;
  }
  return out + sixel_area(Rect{0, 0, kPixelWidth, kPixelHeight});
}

// How to leave and how to stop a run, faint on the first free row below
// the picture (after a blank row when there are two); nowhere when no row
// is free or the line does not fit without touching the last column.
std::string ImageRenderer::hint() const {
  const int row = hint_row();
  const std::string text = notice_.empty() ? std::string(kLeaveHint) : hint_text(notice_, size_.columns - 1);
  const int length = static_cast<int>(text.size());
  if (row < 0 || size_.columns <= length) return {};
  std::string out;
  move_to_cell(out, row, (size_.columns - length) / 2);
  // Colour 16 for black, as around the picture; the grey as the cells
  // renderer gives it with 256 colours.
  out += "\x1b[0;2;38;5;" + std::to_string(xterm_index_of(kHintColour)) + ";48;5;16m";
  out += text;
  out += "\x1b[0m";
  return out;
}

// The row the hint goes on, or -1 when no row is free.
int ImageRenderer::hint_row() const {
  const int cell_height = std::max(layout_.cell.height, 1);
  const int first_free = round_up(layout_.top + kPixelHeight * layout_.scale, cell_height) / cell_height;
  const int free_rows = size_.rows - first_free;
  return free_rows < 1 ? -1 : first_free + (free_rows > 1 ? 1 : 0);
}

// The hint's row made blank and black, for a new hint: blanks written in
// black, never an erase in the terminal's own colour (white in a light
// theme). The last column, which the blanks leave so that nothing wraps,
// is erased in black (where the terminal erases in its own colour after
// all, one cell at the edge).
std::string ImageRenderer::hint_row_cleared() const {
  const int row = hint_row();
  if (row < 0) return {};
  std::string out;
  move_to_cell(out, row, 0);
  out += "\x1b[0;48;5;16m";
  out.append(static_cast<std::size_t>(std::max(size_.columns - 1, 0)), ' ');
  return out + "\x1b[K\x1b[0m";
}

void ImageRenderer::set_notice(std::string_view notice) {
  cells_->set_notice(notice);
  if (notice == notice_) return;
  notice_ = notice;
  notice_changed_ = true;
}

std::string ImageRenderer::changed_parts(const Pixels& now) {
  std::string out;
  if (settings_.protocol == ImageProtocol::Kitty) return kitty_changes(now);
  out += sixel_scroll(now);
  const std::vector<Rect> bands = changed_bands(shown_, now, kJoinRows);
  shown_ = now;
  for (const Rect& band : bands) out += sixel_area(band);
  return out;
}

// Kitty: the cursor moved to the cell of terminal pixel (x, y), and the
// offsets of that pixel into it.
std::string ImageRenderer::kitty_position(int x, int y, int& x_offset, int& y_offset) const {
  const PixelSize cell = layout_.cell;
  std::string out;
  move_to_cell(out, y / cell.height, x / cell.width);
  x_offset = x % cell.width;
  y_offset = y % cell.height;
  return out;
}

namespace {

constexpr std::size_t kBandBytes = std::size_t{ImageRenderer::kBandRows} * kPixelWidth;

const std::uint8_t* band_of(const Pixels& p, int band) { return p.data() + band * kBandBytes; }

bool same_band(const Pixels& a, int band_a, const Pixels& b, int band_b) {
  return std::memcmp(band_of(a, band_a), band_of(b, band_b), kBandBytes) == 0;
}

std::uint64_t band_hash(const Pixels& p, int band) {
  std::uint64_t h = 1469598103934665603u;
  const std::uint8_t* at = band_of(p, band);
  for (std::size_t i = 0; i < kBandBytes; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, at + i, 8);
    h = (h ^ v) * 1099511628211u;
  }
  return h;
}

std::array<std::uint8_t, 64> cell_pixels(const Pixels& p, int band, int cell) {
  std::array<std::uint8_t, 64> out;
  for (int y = 0; y < 8; ++y) std::memcpy(&out[y * 8], band_of(p, band) + y * kPixelWidth + 8 * cell, 8);
  return out;
}

}  // namespace

// Kitty: picture rows 8b to 8b+7 as shown_ has them written into band b's
// slot, which holds `slot_holds` (8 rows of the picture): only the cells
// from the first to the last that differ.
std::string ImageRenderer::kitty_band(int band, const std::uint8_t* slot_holds) {
  const std::uint8_t* want = band_of(shown_, band);
  const auto same_cell = [&](int c) {
    for (int y = 0; y < kBandRows; ++y)
      if (std::memcmp(want + y * kPixelWidth + 8 * c, slot_holds + y * kPixelWidth + 8 * c, 8) != 0) return false;
    return true;
  };
  int first = 0, last = kCellsPerBand - 1;
  while (first <= last && same_cell(first)) ++first;
  while (last > first && same_cell(last)) --last;
  if (first > last) return {};
  const int k = layout_.scale, x = 8 * first * k;
  const ScaledPicture image{&shown_, k, 0, 0};
  const Rect cells{x, band * kBandRows * k, 8 * (last - first + 1) * k, kBandRows * k};
  return kitty_write(png_, kFirstImageId, image, cells, x, band_slot_[band] * kBandRows * k);
}

// Kitty: a placement for each run of bands whose slots follow one
// another, made again where it changed; those left over taken away.
std::string ImageRenderer::kitty_placements() {
  std::vector<SlotRun> runs;
  for (int b = 0; b < kBands; ++b) {
    if (b > 0 && band_slot_[b] == band_slot_[b - 1] + 1) ++runs.back().length;
    else runs.push_back(SlotRun{b, band_slot_[b], 1});
  }
  const int height = kBandRows * layout_.scale;
  std::string out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i < placed_.size() && placed_[i] == runs[i]) continue;
    const SlotRun& run = runs[i];
    int dx, dy;
    out += kitty_position(layout_.left, layout_.top + run.band * height, dx, dy);
    out += kitty_place_rows(kFirstImageId, static_cast<std::uint32_t>(i + 1), run.slot * height,
                            run.slot + run.length == kBands ? 0 : run.length * height, dx, dy);
  }
  for (std::size_t i = runs.size(); i < placed_.size(); ++i)
    out += kitty_unplace(kFirstImageId, static_cast<std::uint32_t>(i + 1));
  placed_ = std::move(runs);
  return out;
}

// Kitty: the changed bands by the cheapest way each (see kBands).
std::string ImageRenderer::kitty_changes(const Pixels& now) {
  std::string out;
  std::array<bool, kBands> changed{};
  std::array<std::uint64_t, kBands> now_hash{}, image_hash{};
  for (int b = 0; b < kBands; ++b) {
    changed[b] = !same_band(now, b, shown_, b);
    if (!changed[b]) continue;
    now_hash[b] = band_hash(now, b);
    image_hash[b] = band_hash(band_pixels_, b);
  }
  // Moves, as text scrolls: a changed band takes the slot of the changed
  // band `shift` below (or above) it where that slot holds just what it is
  // to show, by the one shift that moves the most bands. Moving by one
  // shift keeps the slots of the bands in few runs, and so few placements.
  std::array<int, kBands> moved_from;  // the band whose slot comes here, or -1
  moved_from.fill(-1);
  std::array<bool, kBands> taken{};
  const auto moves = [&](int b, int shift) {
    const int from = b + shift;
    return changed[b] && from >= 0 && from < kBands && changed[from] && image_hash[from] == now_hash[b] &&
           same_band(band_pixels_, from, now, b);
  };
  int best_shift = 0, most = 0;
  for (int shift = 1 - kBands; shift < kBands; ++shift) {
    int n = 0;
    for (int b = 0; shift != 0 && b < kBands; ++b) n += moves(b, shift);
    if (n > most) {
      most = n;
      best_shift = shift;
    }
  }
  // One band alone (a prompt that moved down a line) is drawn again: its
  // slot among those of others would split their run for good.
  for (int b = 0; most > 1 && b < kBands; ++b)
    if (moves(b, best_shift)) {
      moved_from[b] = b + best_shift;
      taken[b + best_shift] = true;
    }
  const std::array<int, kBands> slots = band_slot_;
  shown_ = now;
  // The bands whose slots are let go, for the bands whose slots others took.
  std::vector<int> released;
  for (int b = 0; b < kBands; ++b)
    if (changed[b] && !taken[b] && moved_from[b] >= 0) released.push_back(b);
  // What the slots of the changed bands hold (a rewrite sends what differs).
  for (int b = 0; b < kBands; ++b)
    if (changed[b]) std::memcpy(slot_pixels_.data() + b * kBandBytes, band_of(band_pixels_, b), kBandBytes);
  for (int b = 0; b < kBands; ++b) {
    if (!changed[b]) continue;
    const bool own_image = !taken[b] && moved_from[b] < 0;
    // Its own image stays: a few changed cells as tiles over it.
    if (own_image && kitty_tiles(b, now, out)) continue;
    // Whatever lies over the band goes.
    if (drop_tiles(b)) out += kitty_unplace_depth(b + 1);
    std::memcpy(band_pixels_.data() + b * kBandBytes, band_of(now, b), kBandBytes);
    if (moved_from[b] >= 0) {
      band_slot_[b] = slots[moved_from[b]];
      continue;
    }
    int holder = b;  // the band whose contents the slot holds
    // Its slot went elsewhere: one that another band let go, the one after
    // the band above's slot if that is free, else in band order.
    if (!own_image) {
      auto at = released.begin();
      for (auto r = released.begin(); r != released.end(); ++r)
        if (b > 0 && slots[*r] == band_slot_[b - 1] + 1) at = r;
      holder = *at;
      released.erase(at);
      band_slot_[b] = slots[holder];
    }
    out += kitty_band(b, band_of(slot_pixels_, holder));
  }
  return out + kitty_placements();
}

// Kitty: band `band`, whose image stays, brought to `now` by tiles over
// the cells in which it differs from what is shown, when there are few of
// them and the tiles to spare; false (and nothing written) otherwise.
bool ImageRenderer::kitty_tiles(int band, const Pixels& now, std::string& out) {
  struct Change {
    int cell;
    std::array<std::uint8_t, 64> pixels;
    int tile;  // to show, or -1: the band's own image
  };
  std::vector<Change> changes;
  std::vector<bool> claimed(tiles_.size(), false);
  int new_tiles = 0;
  for (int c = 0; c < kCellsPerBand; ++c) {
    const auto want = cell_pixels(now, band, c);
    const std::int16_t current = cell_tile_[band][c];
    const auto have = current >= 0 ? tiles_[static_cast<std::size_t>(current)].pixels : cell_pixels(band_pixels_, band, c);
    if (want == have) continue;
    if (static_cast<int>(changes.size()) == kMostTiledCells) return false;
    Change change{c, want, -1};
    if (want != cell_pixels(band_pixels_, band, c)) {
      for (std::size_t t = 0; t < tiles_.size(); ++t)
        if (tiles_[t].pixels == want) change.tile = static_cast<int>(t);
      if (change.tile < 0) ++new_tiles;
      else claimed[static_cast<std::size_t>(change.tile)] = true;
    }
    changes.push_back(change);
  }
  // Room for the new tiles: unused slots, or tiles no cell shows.
  int room = kTiles - static_cast<int>(tiles_.size());
  for (std::size_t t = 0; t < tiles_.size(); ++t) room += tiles_[t].uses == 0 && !claimed[t];
  if (new_tiles > room) return false;

  const int k = layout_.scale;
  const auto cell_number = [band](int c) { return static_cast<std::uint32_t>(band * kCellsPerBand + c + 1); };
  for (Change& change : changes) {
    std::int16_t& current = cell_tile_[band][change.cell];
    if (current >= 0) {
      out += kitty_unplace(kFirstTileId + static_cast<std::uint32_t>(current), cell_number(change.cell));
      --tiles_[static_cast<std::size_t>(current)].uses;
      current = -1;
    }
    if (change.pixels == cell_pixels(band_pixels_, band, change.cell)) continue;
    if (change.tile < 0) {
      // A new tile: a free slot, or one that no cell shows (nor is about to).
      std::size_t slot = tiles_.size();
      for (std::size_t t = 0; t < tiles_.size() && slot == tiles_.size(); ++t)
        if (tiles_[t].uses == 0 && (t >= claimed.size() || !claimed[t])) slot = t;
      if (slot == tiles_.size()) tiles_.emplace_back();
      tiles_[slot].pixels = change.pixels;
      change.tile = static_cast<int>(slot);
      if (slot < claimed.size()) claimed[slot] = true;
      const ScaledPicture image{&now, k, 0, 0};
      out += kitty_transmit(png_, kFirstTileId + static_cast<std::uint32_t>(slot), image,
                            Rect{8 * change.cell * k, band * kBandRows * k, 8 * k, 8 * k});
    }
    ++tiles_[static_cast<std::size_t>(change.tile)].uses;
    current = static_cast<std::int16_t>(change.tile);
    int dx, dy;
    out += kitty_position(layout_.left + 8 * change.cell * k, layout_.top + band * kBandRows * k, dx, dy);
    out += kitty_place(kFirstTileId + static_cast<std::uint32_t>(change.tile), cell_number(change.cell), band + 1, dx,
                       dy);
  }
  return true;
}

// Where the bands of 8 picture rows lie on whole cells, the longest run of
// bands that now shows what the bands `shift` below showed: a scrolling
// region over those bands and the `shift` below.
ImageRenderer::Scroll ImageRenderer::find_scroll(const Pixels& now) const {
  Scroll best;
  const int height = kBandRows * layout_.scale, cell = layout_.cell.height;
  if (!settings_.images_scroll || height % cell != 0 || layout_.top % cell != 0) return best;
  std::array<std::uint64_t, kBands> now_hash{}, shown_hash{};
  for (int b = 0; b < kBands; ++b) {
    now_hash[b] = band_hash(now, b);
    shown_hash[b] = band_hash(shown_, b);
  }
  int best_length = 0;
  for (int shift = 1; shift < kBands; ++shift)
    for (int first = 0; first + shift < kBands;) {
      int length = 0;
      while (first + length + shift < kBands && now_hash[first + length] == shown_hash[first + length + shift] &&
             now_hash[first + length] != shown_hash[first + length] &&
             same_band(now, first + length, shown_, first + length + shift))
        ++length;
      if (length > best_length) {
        best_length = length;
        best = Scroll{first, first + length - 1 + shift, shift};
      }
      first += std::max(length, 1);
    }
  return best;
}

// The terminal's rows of those bands scrolled up, black coming in.
std::string ImageRenderer::scroll_region(const Scroll& scroll) const {
  const int height = kBandRows * layout_.scale, cell = layout_.cell.height;
  return "\x1b[0;48;5;16m\x1b[" + std::to_string((layout_.top + scroll.first * height) / cell + 1) + ';' +
         std::to_string((layout_.top + (scroll.last + 1) * height) / cell) + "r\x1b[" +
         std::to_string(scroll.shift * height / cell) + "S\x1b[r\x1b[0m";
}

// Sixel: text that scrolled, scrolled by the terminal; shown_ follows, and
// the rest is left to the changes from there.
std::string ImageRenderer::sixel_scroll(const Pixels& now) {
  const Scroll scroll = find_scroll(now);
  if (scroll.shift == 0) return {};
  const int moved = scroll.last - scroll.shift + 1 - scroll.first;
  std::uint8_t* rows = shown_.data();
  std::memmove(rows + scroll.first * kBandBytes, rows + (scroll.first + scroll.shift) * kBandBytes,
               static_cast<std::size_t>(moved) * kBandBytes);
  std::memset(rows + (scroll.last + 1 - scroll.shift) * kBandBytes, 0,
              static_cast<std::size_t>(scroll.shift) * kBandBytes);
  return scroll_region(scroll);
}

// Lets go of the tiles laid over `band`; true when there were any (their
// placements are then still to be taken away).
bool ImageRenderer::drop_tiles(int band) {
  bool tiled = false;
  for (std::int16_t& tile : cell_tile_[band]) {
    if (tile < 0) continue;
    --tiles_[static_cast<std::size_t>(tile)].uses;
    tile = -1;
    tiled = true;
  }
  return tiled;
}

// Sixel: a rectangle of picture pixels as shown_ has it, drawn as the
// whole cells it touches (a terminal may keep images cell by cell and
// replace a cell whole), margins included.
std::string ImageRenderer::sixel_area(Rect area) {
  const int k = layout_.scale;
  const PixelSize cell = layout_.cell;
  const int x0 = round_down(layout_.left + area.x * k, cell.width);
  int y0 = round_down(layout_.top + area.y * k, cell.height);
  const int x1 = round_up(layout_.left + (area.x + area.width) * k, cell.width);
  const int y1 = round_up(layout_.top + (area.y + area.height) * k, cell.height);
  // A band of six rows that starts where a picture row starts holds fewer
  // picture rows, and so fewer changes along it: where a start a few cells
  // higher lines the bands up with the picture's rows, and those cells are
  // few beside the area's, the image starts there (drawing what they show).
  for (int j = 0; j < k && (j + 1) * 2 * cell.height <= y1 - y0; ++j) {
    const int start = y0 - j * cell.height;
    if (start < 0) break;
    if ((layout_.top - start) % k == 0) {
      y0 = start;
      break;
    }
  }
  std::string out;
  move_to_cell(out, y0 / cell.height, x0 / cell.width);
  const ScaledPicture terminal{&shown_, k, layout_.left, layout_.top};
  return out + sixel_image(terminal, Rect{x0, y0, x1 - x0, y1 - y0});
}

}  // namespace k4
