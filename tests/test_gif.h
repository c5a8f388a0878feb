// GIF files for tests, decoded with giflib: the palette, and for each frame
// its rectangle, its delay and the whole picture shown once it is drawn
// over the frames before.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace k4::testing {

// One step of a decoded animation. The rectangle says which part the file redrew, while picture
// has the full screen size, so two frames compare directly even when their rectangles differ. The
// -1 in delay and transparent cannot be mistaken for a stored value: palette indices run from 0 to
// 255.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int delay = -1;  // centiseconds; -1: no graphics control block
  int disposal = 0;
  int transparent = -1;
  std::vector<std::uint8_t> picture;  // palette indices of the whole screen, row-major
};

// When error is set, frames may still hold those decoded before the fault, so check error first.
struct Gif {
  std::string error;  // empty when it decoded
  int width = 0, height = 0;
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  bool loops = false;                  // plays for ever
  std::vector<GifFrame> frames;

  int total_delay() const {
    int sum = 0;
    for (const auto& f : frames) sum += f.delay;
    return sum;
  }
  // The picture after frame i as 0xRRGGBB words.
  std::vector<std::uint32_t> rgb(std::size_t i) const {
    std::vector<std::uint32_t> out;
    // An index past the palette becomes 0xFFFFFFFF, which no entry can equal, since their top byte
    // is 0.
    for (std::uint8_t index : frames[i].picture) out.push_back(index < palette.size() ? palette[index] : 0xFFFFFFFF);
    return out;
  }
};

inline Gif decode_gif(const std::string& bytes) {
  // The read callback captures nothing, as giflib takes a plain function pointer; its position
  // travels through UserData instead.
  struct Reader {
    const std::string* bytes;
    std::size_t at = 0;
  } reader{&bytes};
  Gif gif;
  int error = 0;
  GifFileType* file = DGifOpen(
      &reader,
      [](GifFileType* f, GifByteType* into, int n) {
        auto* r = static_cast<Reader*>(f->UserData);
        // At the end of the bytes this gives a short count or 0, which giflib takes as a failed
        // read; at never passes the size, so the subtraction cannot wrap.
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), r->bytes->size() - r->at);
        std::memcpy(into, r->bytes->data() + r->at, take);
        r->at += take;
        return static_cast<int>(take);
      },
      &error);
  if (!file) {
    gif.error = GifErrorString(error);
    return gif;
  }
  if (DGifSlurp(file) != GIF_OK) {
    // Taken before the close, which frees file.
    gif.error = GifErrorString(file->Error);
    DGifCloseFile(file, nullptr);
    return gif;
  }
  gif.width = file->SWidth;
  gif.height = file->SHeight;
  if (file->SColorMap)
    for (int i = 0; i < file->SColorMap->ColorCount; ++i) {
      const GifColorType c = file->SColorMap->Colors[i];
      gif.palette.push_back(std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue);
    }
  gif.loops = bytes.find("NETSCAPE2.0\x03\x01") != std::string::npos;
  // One canvas serves all frames, so pixels a frame leaves out keep what earlier frames drew.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(gif.width) * static_cast<std::size_t>(gif.height),
                                   static_cast<std::uint8_t>(file->SBackGroundColor));
  for (int i = 0; i < file->ImageCount; ++i) {
    const SavedImage& image = file->SavedImages[i];
    GifFrame frame;
    frame.left = image.ImageDesc.Left;
    frame.top = image.ImageDesc.Top;
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(file, i, &control) == GIF_OK) {
      frame.delay = control.DelayTime;
      frame.disposal = control.DisposalMode;
      frame.transparent = control.TransparentColor;
    }
    // Checked before any pixel is written, to keep the canvas index in range: left 300 with width
    // 40 on a 320 wide screen gives 340 and stops. The break still reaches the close below.
    if (frame.left + frame.width > gif.width || frame.top + frame.height > gif.height) {
      gif.error = "frame " + std::to_string(i) + " lies outside the screen";
      break;
    }
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        // Raster rows are as wide as the frame, canvas rows as the screen: with left 5, top 3 and
        // width 10 on a 320 wide screen, pixel (2,1) goes from raster 12 to canvas 1287.
        const std::uint8_t index = image.RasterBits[y * frame.width + x];
        if (index != frame.transparent)
          canvas[static_cast<std::size_t>(frame.top + y) * static_cast<std::size_t>(gif.width) +
                 static_cast<std::size_t>(frame.left + x)] = index;
      }
    // A copy, because the next frame draws on the same canvas.
    frame.picture = canvas;
    gif.frames.push_back(std::move(frame));
  }
  DGifCloseFile(file, nullptr);
  return gif;
}

}  // namespace k4::testing
