/*
 * Makes a PNG in memory from a frame of colour indices and then sends it to standard output or a
 * file. Since the picture is complete before write_png opens anything, a failed encoding leaves
 * the destination untouched.
 */
#include "platforms/host/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platforms/host/safe_file.h"

namespace k4 {

std::string png_bytes(const Pixels& frame, std::string* error) {
  // Three bytes a pixel: 320 x 200 x 3 = 192000.
  std::vector<std::uint8_t> rgb(frame.size() * 3);
  frame_to_rgb(frame, rgb.data());

  // libpng's simplified interface keeps its error recovery to itself and
  // reports through image.message.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kPixelWidth;
  image.height = kPixelHeight;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  std::string out;
  // Without a buffer the first call only reports the size needed; the second writes into a string
  // of that size.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), kPixelWidth * 3, nullptr)) {
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), kPixelWidth * 3, nullptr))
      out.clear();
    out.resize(size);
  }
  if (out.empty() && error) *error = image.message[0] ? image.message : "cannot make the picture";
  png_image_free(&image);
  return out;
}

bool write_png(const std::string& path, const Pixels& frame, std::string* error) {
  std::string why;
  const std::string bytes = png_bytes(frame, &why);
  bool ok = !bytes.empty();
  if (ok && path == "-") {
    // The flush brings out a write error now, while it can still be reported.
    ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
    if (!ok) why = std::strerror(errno);
  } else if (ok) {
    ok = write_dump(path, bytes, why);
  }
  if (!ok && error) *error = why;
  return ok;
}

}  // namespace k4
