// The kitty graphics protocol: the picture as one image whose pixels are
// the enlarged picture, so that the terminal shows it unscaled, pixel for
// pixel. Later changes are written into that same image (its root frame)
// as small rectangles, so nothing stacks up in the terminal.
//
// Every command asks for no answer (q=2): answers would arrive as keys.
#pragma once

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
  std::string raw_;                 // filter bytes and packed rows, reused
  std::vector<std::uint8_t> line_;  // one row, a byte a pixel
};

class KittyImage {
 public:
  explicit KittyImage(std::uint32_t id) : id_(id) {}

  // Transmits the canvas rectangle `area` (the whole scaled picture) as the
  // image and places it at the cursor, (x_offset, y_offset) pixels into
  // the cursor's cell; the cursor does not move. Replaces the image sent
  // before under the same id.
  std::string show(const ScaledPicture& picture, Rect area, int x_offset, int y_offset);
  // Overwrites `area` of the image shown with what the picture has there
  // now (canvas and image pixels are the same).
  std::string update(const ScaledPicture& picture, Rect area);
  // Deletes the image and its data from the terminal.
  std::string remove() const;

 private:
  std::uint32_t id_;
  PngWriter png_;
};

// Appends `data` base64-encoded, as the kitty protocol chunks it: `keys`
// go into the first command, each command carries at most 4096 bytes.
void append_kitty_command(std::string& out, const std::string& keys, const std::string& data);

}  // namespace k4
