// The kitty graphics protocol: images whose pixels are the enlarged
// picture, so that the terminal shows them unscaled, pixel for pixel, each
// sent again under its own id when it changes.
//
// Every command asks for no answer (q=2): answers would arrive as keys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platforms/terminal/scaled_picture.h"

namespace k4 {

// A palette PNG (1, 2 or 4 bits a pixel, as few as the colours need) of a
// rectangle of the canvas; the deflate state is kept between images.
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  std::string write(const ScaledPicture& picture, Rect area);

 private:
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
  std::string raw_;  // filter bytes and packed rows, reused
  std::array<int, 4> x_key_{};  // the columns xs_ was made for
  std::vector<Run> xs_;
};

// Transmits the canvas rectangle `area` as image `id` and places it at the
// cursor, (x_offset, y_offset) pixels into the cursor's cell (less than a
// cell); the cursor does not move. An image sent before under the same id
// is replaced, with its placement: nothing stacks up.
std::string kitty_show(PngWriter& png, std::uint32_t id, const ScaledPicture& picture, Rect area, int x_offset,
                       int y_offset);
// Deletes image `id` and its data from the terminal.
std::string kitty_remove(std::uint32_t id);

// Transmits the canvas rectangle `area` as image `id` without placing it.
std::string kitty_transmit(PngWriter& png, std::uint32_t id, const ScaledPicture& picture, Rect area);
// Places image `id`, sent before, at the cursor as its placement
// `placement` at depth `z`, offset as kitty_show does: a placement of the
// same image and number moves there. The cursor does not move.
std::string kitty_place(std::uint32_t id, std::uint32_t placement, int z, int x_offset, int y_offset);
// Places rows `first` to `first + rows - 1` of image `id` (all rows from
// `first` on when `rows` is 0) at the cursor as its placement `placement`,
// offset as kitty_show does; the cursor does not move.
std::string kitty_place_rows(std::uint32_t id, std::uint32_t placement, int first, int rows, int x_offset,
                             int y_offset);
// Writes the canvas rectangle `area` into image `id`, sent before, its
// top-left pixel at (x, y) of the image; its placements show the change.
std::string kitty_write(PngWriter& png, std::uint32_t id, const ScaledPicture& picture, Rect area, int x, int y);
// Takes away placement `placement` of image `id`, keeping the image.
std::string kitty_unplace(std::uint32_t id, std::uint32_t placement);
// Takes away every placement at depth `z`, keeping the images.
std::string kitty_unplace_depth(int z);

// Appends `data` base64-encoded, as the kitty protocol chunks it: `keys`
// go into the first command, each command carries at most 4096 bytes.
void append_kitty_command(std::string& out, const std::string& keys, const std::string& data);

}  // namespace k4
