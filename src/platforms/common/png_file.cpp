/*
 * Converts a frame to packed RGB and has libpng write it to a file or to standard output. Failures
 * go through one lambda that fills the caller's string, if given, and returns false.
 */
#include "platforms/common/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace k4 {

bool write_png(const std::string& path, const Frame& frame, std::string* error) {
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };

  std::vector<std::uint8_t> rgb(frame.size() * 3);
  frame_to_rgb(frame, rgb.data());

  // libpng's simplified interface keeps its error recovery to itself and
  // reports through image.message.
  png_image image;
  // libpng requires the struct to be zeroed before version is set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kPixelWidth;
  image.height = kPixelHeight;
  image.format = PNG_FORMAT_RGB;

  const bool to_stdout = path == "-";
  std::FILE* file = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
  if (!file) return fail(std::strerror(errno));

  const bool written =
      png_image_write_to_stdio(&image, file, 0, rgb.data(), kPixelWidth * 3, nullptr) != 0;
  std::string message = written ? "" : image.message;
  png_image_free(&image);

  const bool flushed = to_stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  if (written && flushed) return true;
  // Still empty when the PNG was written but the flush or close failed; errno then has the reason.
  if (message.empty()) message = std::strerror(errno);
  return fail(message);
}

}  // namespace k4
