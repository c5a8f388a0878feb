// What the terminal shows of the machine's Screen, and the bytes that
// bring it there from the last frame: with character cells
// (TerminalRenderer), or as the true 320x200 picture in a terminal that
// shows images (the kitty graphics protocol or sixel).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "platforms/terminal/graphics_probe.h"
#include "platforms/terminal/kitty_image.h"
#include "platforms/terminal/scaled_picture.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // The bytes that turn the last frame into this one; empty when nothing
  // changed. `focus_row` (1-25) is the row that must stay visible where
  // the terminal cannot show every row.
  virtual std::string frame(const Screen& screen, int focus_row, TerminalSize size) = 0;
  // The terminal's contents are unknown (resized, disturbed, resumed).
  virtual void invalidate() = 0;
  // The next frame rings the bell.
  virtual void ring() = 0;
  // Written once when the terminal is given back, before it leaves the
  // alternate screen: takes away what leaving would not.
  virtual std::string leave() const { return {}; }
  // What the hint line says instead of how to leave; empty: how to leave.
  virtual void set_notice(std::string_view notice) = 0;
};

// The character-cell renderer behind the common interface.
class CellRenderer final : public ScreenRenderer {
 public:
  explicit CellRenderer(TerminalRenderer cells) : cells_(std::move(cells)) {}
  std::string frame(const Screen& screen, int focus_row, TerminalSize size) override {
    return cells_.frame(screen, focus_row, size);
  }
  void invalidate() override { cells_.invalidate(); }
  void ring() override { cells_.ring(); }
  void set_notice(std::string_view notice) override { cells_.set_notice(notice); }

 private:
  TerminalRenderer cells_;
};

struct ImageSettings {
  ImageProtocol protocol = ImageProtocol::Kitty;  // Kitty or Sixel
  PixelSize cell;         // one cell as the terminal answered (unknown: 0x0)
  PixelSize sixel_limit;  // the largest sixel image; 0x0: no limit told
  // The terminal's text area in pixels now (0x0 when it does not say),
  // read when the size in cells changes; the cell then follows it.
  std::function<PixelSize()> window_pixels;
  // The terminal moves images with its text when a scrolling region
  // scrolls (kitty its images, xterm and mlterm their sixel pixels), so
  // that text that scrolled is scrolled there too, where the picture's
  // rows of text lie on whole cells, and only what is new is drawn (sixel;
  // kitty moves its images by placements).
  bool images_scroll = false;
};

// Where the picture goes: the whole number it is enlarged by (0: it does
// not fit, cells are shown instead) and its top-left pixel on the
// terminal; `cell` is the cell size it was worked out with.
struct ImageLayout {
  int scale = 0;
  int left = 0, top = 0;
  PixelSize cell;
  friend bool operator==(const ImageLayout&, const ImageLayout&) = default;
};

// The largest the picture is shown: 3840x2400 pixels, a 4K screen's width.
// What an image of it costs (memory, bytes sent) stays bounded whatever
// sizes a terminal answers.
inline constexpr int kLargestScale = 12;

// The largest whole scale at which the picture fits the terminal, centred
// (at most kLargestScale; the terminal's pixels at most kLargestWindow).
// Sixel leaves the last row free: a terminal may scroll when an image
// reaches it.
ImageLayout image_layout(ImageProtocol protocol, TerminalSize size, PixelSize cell, PixelSize sixel_limit);

// The cell size assumed when a mode is forced on a terminal that tells none.
inline constexpr PixelSize kAssumedCell{8, 16};

class ImageRenderer final : public ScreenRenderer {
 public:
  // `cells` draws whenever the picture does not fit (and is told to
  // redraw each time it takes over).
  ImageRenderer(ImageSettings settings, std::unique_ptr<ScreenRenderer> cells);

  std::string frame(const Screen& screen, int focus_row, TerminalSize size) override;
  void invalidate() override;
  void ring() override { ring_ = true; }
  std::string leave() const override;
  void set_notice(std::string_view notice) override;

  const ImageLayout& layout() const { return layout_; }

  // Kitty: one image holding the picture's 25 bands of 8 picture rows
  // (text rows) in slots, any band in any slot; each run of bands whose
  // slots follow one another is one placement of that image, cut from it.
  // A band that takes the contents of another (text that scrolled) takes
  // its slot: the placements change, nothing is sent again. A band in which
  // a few cells changed gets those cells laid over it as tiles, images of
  // one cell (ids from kFirstTileId on, kept for reuse, each placed at as
  // many cells as show it, above the band at depth band + 1); any other
  // changed band has its slot written anew, the cells that differ from what
  // the slot holds.
  static constexpr std::uint32_t kFirstImageId = 0x4B34;
  static constexpr int kBandRows = 8;
  static constexpr int kBands = kPixelHeight / kBandRows;
  static constexpr int kCellsPerBand = kPixelWidth / 8;
  static constexpr std::uint32_t kFirstTileId = kFirstImageId + kBands;
  static constexpr int kTiles = 64;
  static constexpr int kMostTiledCells = 4;  // changed cells a band takes as tiles
  // Sixel: changed rows this close share one image. An image of its own
  // costs some 60 bytes (cursor, introducer, colours, terminator); the
  // unchanged rows between two runs cost a band of six terminal rows for
  // every two picture rows at scale 3, as wide as both runs together, so
  // beyond a few rows apart two images are the shorter.
  static constexpr int kJoinRows = 4;

 private:
  std::string full_picture();
  std::string hint() const;
  int hint_row() const;
  std::string hint_row_cleared() const;
  std::string changed_parts(const Pixels& now);
  std::string kitty_band(int band, const std::uint8_t* slot_holds);
  std::string kitty_placements();
  std::string kitty_changes(const Pixels& now);
  bool kitty_tiles(int band, const Pixels& now, std::string& out);
  bool drop_tiles(int band);
  std::string kitty_position(int x, int y, int& x_offset, int& y_offset) const;
  void forget_tiles();
  std::string sixel_area(Rect picture_area);
  struct Scroll {
    int first = 0, last = 0;  // the bands of the scrolling region
    int shift = 0;            // bands it scrolls up by; 0: none
  };
  Scroll find_scroll(const Pixels& now) const;
  std::string scroll_region(const Scroll& scroll) const;
  std::string sixel_scroll(const Pixels& now);
  std::string remove_images() const;
  void relayout(TerminalSize size);

  ImageSettings settings_;
  std::unique_ptr<ScreenRenderer> cells_;
  PngWriter png_;
  TerminalSize size_{0, 0};
  ImageLayout layout_;
  bool showing_cells_ = false;
  std::string notice_;
  bool notice_changed_ = false;  // the hint line must be drawn again
  bool clear_ = true;     // the next frame starts from a cleared terminal
  bool images_sent_ = false;  // kitty images that the terminal may hold
  std::uint64_t version_ = 0;
  bool ring_ = false;
  Pixels shown_{};
  Pixels next_{};
  // Kitty: the slot at each band, what each band's slot holds (shown_
  // without the tiles), the placements made (runs of bands), and the tile
  // at each cell (-1: none).
  std::array<int, kBands> band_slot_{};
  Pixels band_pixels_{};
  Pixels slot_pixels_{};  // band_pixels_ as the frame began, in the changed bands
  struct SlotRun {
    int band = 0, slot = 0, length = 0;
    friend bool operator==(const SlotRun&, const SlotRun&) = default;
  };
  std::vector<SlotRun> placed_;
  std::array<std::array<std::int16_t, kCellsPerBand>, kBands> cell_tile_{};
  struct Tile {
    std::array<std::uint8_t, 64> pixels{};  // its 8x8 picture pixels
    int uses = 0;                            // cells that show it
  };
  std::vector<Tile> tiles_;  // tile i is image kFirstTileId + i
};

}  // namespace k4
