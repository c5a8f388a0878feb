#include "platforms/terminal/image_renderer.h"

#include <algorithm>
#include <vector>

#include "platforms/common/framebuffer.h"
#include "platforms/terminal/sixel_image.h"

namespace k4 {

namespace {

// Black everywhere (colour 16 is black in every 256-colour palette), so the
// margins around the picture are black like the window's.
constexpr std::string_view kClear = "\x1b[0;48;5;16m\x1b[2J\x1b[0m";

static_assert(kPixelHeight % ImageRenderer::kBandRows == 0, "bands cover the picture");

void copy_picture(const Screen& screen, Picture& out) {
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
  layout.cell = cell;
  if (!cell.known() || size.rows < 1 || size.columns < 1) return layout;
  const int width = size.columns * cell.width;
  const int height = (protocol == ImageProtocol::Sixel ? size.rows - 1 : size.rows) * cell.height;
  int scale = std::min(width / kPixelWidth, height / kPixelHeight);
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
  for (int band = 0; band < kBands; ++band) out += kitty_remove(kFirstImageId + static_cast<std::uint32_t>(band));
  return out;
}

// A new size in cells may come with a new cell size (a font changed).
void ImageRenderer::relayout(TerminalSize size) {
  size_ = size;
  PixelSize cell = settings_.cell;
  const PixelSize window = settings_.window_pixels ? settings_.window_pixels() : PixelSize{};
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
      cells_->invalidate();
      showing_cells_ = true;
    }
    std::string cells = cells_->frame(screen, focus_row, size);
    // Taking over, the cells renderer rings for every bell it has not seen,
    // though the picture has rung for them already.
    if (screen.bells() == bells_ && !cells.empty() && cells.back() == '\a') cells.pop_back();
    out += cells;
    bells_ = screen.bells();
    clear_ = true;
    return out;
  }
  showing_cells_ = false;
  if (clear_) {
    copy_picture(screen, shown_);
    out += full_picture();
  } else if (screen.version() != version_) {
    copy_picture(screen, next_);
    out += changed_parts(next_);
  }
  version_ = screen.version();
  if (screen.bells() != bells_) {
    out += '\a';
    bells_ = screen.bells();
  }
  return out;
}

std::string ImageRenderer::full_picture() {
  std::string out(kClear);
  clear_ = false;
  out += hint();
  if (settings_.protocol == ImageProtocol::Kitty) {
    for (int band = 0; band < kBands; ++band) out += kitty_band(band);
    images_sent_ = true;
    return out;
  }
  return out + sixel_area(Rect{0, 0, kPixelWidth, kPixelHeight});
}

// How to leave and how to stop a run, faint on the first free row below
// the picture (after a blank row when there are two); nowhere when no row
// is free or the line does not fit without touching the last column.
std::string ImageRenderer::hint() const {
  const int cell_height = std::max(layout_.cell.height, 1);
  const int first_free = round_up(layout_.top + kPixelHeight * layout_.scale, cell_height) / cell_height;
  const int free_rows = size_.rows - first_free;
  const int length = static_cast<int>(kLeaveHint.size());
  if (free_rows < 1 || size_.columns <= length) return {};
  std::string out;
  move_to_cell(out, first_free + (free_rows > 1 ? 1 : 0), (size_.columns - length) / 2);
  // Colour 16 for black, as around the picture; the grey as the cells
  // renderer gives it with 256 colours.
  out += "\x1b[0;2;38;5;" + std::to_string(xterm_index_of(kHintColour)) + ";48;5;16m";
  out += kLeaveHint;
  out += "\x1b[0m";
  return out;
}

std::string ImageRenderer::changed_parts(const Picture& now) {
  std::string out;
  if (settings_.protocol == ImageProtocol::Kitty) {
    const std::size_t band_size = static_cast<std::size_t>(kBandRows) * kPixelWidth;
    std::vector<int> changed;
    for (int band = 0; band < kBands; ++band)
      if (!std::equal(now.begin() + band * band_size, now.begin() + (band + 1) * band_size,
                      shown_.begin() + band * band_size))
        changed.push_back(band);
    shown_ = now;
    for (int band : changed) out += kitty_band(band);
    return out;
  }
  const std::vector<Rect> bands = changed_bands(shown_, now, kJoinRows);
  shown_ = now;
  for (const Rect& band : bands) out += sixel_area(band);
  return out;
}

// Kitty: picture rows 8b to 8b+7 as image b, its top-left pixel placed
// exactly by the offsets into its cell.
std::string ImageRenderer::kitty_band(int band) {
  const int k = layout_.scale;
  const PixelSize cell = layout_.cell;
  const int y = layout_.top + band * kBandRows * k;
  std::string out;
  move_to_cell(out, y / cell.height, layout_.left / cell.width);
  const ScaledPicture image{&shown_, k, 0, 0};
  return out + kitty_show(png_, kFirstImageId + static_cast<std::uint32_t>(band), image,
                          Rect{0, band * kBandRows * k, kPixelWidth * k, kBandRows * k}, layout_.left % cell.width,
                          y % cell.height);
}

// Sixel: a rectangle of picture pixels as shown_ has it, drawn as the
// whole cells it touches (a terminal may keep images cell by cell and
// replace a cell whole), margins included.
std::string ImageRenderer::sixel_area(Rect area) {
  const int k = layout_.scale;
  const PixelSize cell = layout_.cell;
  const int x0 = round_down(layout_.left + area.x * k, cell.width);
  const int y0 = round_down(layout_.top + area.y * k, cell.height);
  const int x1 = round_up(layout_.left + (area.x + area.width) * k, cell.width);
  const int y1 = round_up(layout_.top + (area.y + area.height) * k, cell.height);
  std::string out;
  move_to_cell(out, y0 / cell.height, x0 / cell.width);
  const ScaledPicture terminal{&shown_, k, layout_.left, layout_.top};
  return out + sixel_image(terminal, Rect{x0, y0, x1 - x0, y1 - y0});
}

}  // namespace k4
