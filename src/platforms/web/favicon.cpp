// favicon OUT.png [SIZE]: the page's icon, "K4" in the machine's own
// character set, white on the machine's blue: a SIZE x SIZE PNG (32 by
// default, each glyph pixel 2x2; a multiple of 16), for the page's tab and,
// larger, for the app a browser installs.
//
// Runs on the build machine, linked with the generated character set.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/font.h"
#include "console/screen.h"

namespace {

int kSize = 32;
int kZoom = 2;
constexpr std::uint32_t kInk = k4::kPalette[15];
constexpr std::uint32_t kPaper = k4::kPalette[1];

using Icon = std::vector<std::uint32_t>;

Icon draw(std::string_view text) {
  Icon picture(std::size_t(kSize) * kSize, kPaper);
  const int top = (kSize - 8 * kZoom) / 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const k4::Glyph& glyph = k4::glyph(static_cast<std::uint8_t>(text[i]));
    const int left = static_cast<int>(i) * 8 * kZoom;
    for (int y = 0; y < 8 * kZoom; ++y)
      for (int x = 0; x < 8 * kZoom; ++x)
        if (glyph[y / kZoom] & (0x80 >> (x / kZoom)))
          picture[(top + y) * kSize + left + x] = kInk;
  }
  return picture;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
  put32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An 8-bit RGB PNG without filters.
bool encode(const Icon& picture, std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < kSize; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < kSize; ++x) {
      const std::uint32_t rgb = picture[y * kSize + x];
      rows.insert(rows.end(), {static_cast<std::uint8_t>(rgb >> 16),
                               static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)});
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK)
    return false;
  packed.resize(packed_size);

  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, kSize);
  put32(header, kSize);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    kSize = std::atoi(argv[2]);
    kZoom = kSize / 16;
  }
  if ((argc != 2 && argc != 3) || kSize < 16 || kSize > 1024 || kSize % 16 != 0) {
    std::fprintf(stderr, "usage: favicon OUT.png [SIZE, a multiple of 16]\n");
    return 2;
  }
  std::vector<std::uint8_t> png;
  if (!encode(draw("K4"), png)) {
    std::fprintf(stderr, "favicon: cannot compress the picture\n");
    return 1;
  }
  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  const bool written = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
  if (!f || std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
