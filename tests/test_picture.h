// Pictures for tests: PNG files as 0xRRGGBB words, the headless picture of
// a key script (what `k4 --headless --screen-png` draws), and whether a
// screenshot shows a picture enlarged by a whole number.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "k4_process.h"

namespace k4::testing {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row-major
  std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * width + x]; }
};

inline Picture read_png_bytes(const std::string& bytes) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> raw(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, raw.data(), 0, nullptr)) return p;
  p.width = int(image.width);
  p.height = int(image.height);
  for (std::size_t i = 0; i + 2 < raw.size(); i += 3)
    p.rgb.push_back(std::uint32_t(raw[i]) << 16 | std::uint32_t(raw[i + 1]) << 8 | raw[i + 2]);
  return p;
}

// What `k4 --headless --screen-png` draws for the key script.
inline Picture headless_picture(const std::string& keys) {
  const auto r = run_k4({"--headless", "--screen-png", "-"}, keys);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_png_bytes(r.out);
}

// Two 0xRRGGBB colours, each channel within `tolerance`.
inline bool same_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
    if (d > tolerance || -d > tolerance) return false;
  }
  return true;
}

// The 320x200 picture shown at whole-number `scale` from (x0, y0) of
// `shown` equals `want` pixel for pixel (each pixel a scale x scale block),
// each channel within `tolerance`.
inline ::testing::AssertionResult shows_picture(const Picture& shown, int x0, int y0, int scale,
                                                const Picture& want, int tolerance = 0) {
  if (want.width != 320 || want.height != 200)
    return ::testing::AssertionFailure() << "no 320x200 picture to compare with";
  if (x0 < 0 || y0 < 0 || x0 + 320 * scale > shown.width || y0 + 200 * scale > shown.height)
    return ::testing::AssertionFailure() << "the picture does not fit in " << shown.width << "x"
                                         << shown.height;
  for (int y = 0; y < 200 * scale; ++y)
    for (int x = 0; x < 320 * scale; ++x) {
      const std::uint32_t got = shown.at(x0 + x, y0 + y), exp = want.at(x / scale, y / scale);
      if (!same_colour(got, exp, tolerance))
        return ::testing::AssertionFailure()
               << "window pixel (" << x0 + x << "," << y0 + y << ") is " << std::hex << got
               << ", picture pixel (" << std::dec << x / scale << "," << y / scale << ") is "
               << std::hex << exp;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace k4::testing
