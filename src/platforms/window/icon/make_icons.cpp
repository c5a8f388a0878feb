// Writes the window's icon as PNG files for the desktop's icon theme:
//   k4_make_icons FOLDER SIZE...   writes FOLDER/k4-SIZE.png for each SIZE
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platforms/window/icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    // icon_argb() rounds down: 40 would come back as 32x32, 1024 pixels, while the image described
    // below would need 1600. atoi() gives 0 for text that is no number, which is refused here too.
    if (size < k4::kIconGrid || size % k4::kIconGrid != 0) {
      std::fprintf(stderr, "%s: %s is not a multiple of %d\n", argv[0], argv[i], k4::kIconGrid);
      return 2;
    }
    const std::vector<std::uint32_t> argb = k4::icon_argb(size);
    std::vector<std::uint8_t> rgba;
    rgba.reserve(argb.size() * 4);
    // Splits 0xAARRGGBB into the byte order of PNG_FORMAT_RGBA, alpha last: 0xFF0000AA becomes 00
    // 00 AA FF.
    for (const std::uint32_t px : argb)
      for (const int shift : {16, 8, 0, 24}) rgba.push_back(static_cast<std::uint8_t>(px >> shift));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    const std::string path = std::string(argv[1]) + "/k4-" + argv[i] + ".png";
    // A row stride of 0 tells libpng that the rows are packed without gaps.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), image.message);
      return 1;
    }
  }
  return 0;
}
