/*
 * Writes a patterned frame through write_png, decodes the result with libpng and compares size and
 * colours with the frame's own RGB form. Both destinations, a file and standard output, go through
 * the same comparison, and a last test covers places that cannot be written. Comparing decoded
 * pixels rather than file bytes leaves the compression free to change.
 */
#include "platforms/host/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace k4 {
namespace {

Pixels sample_frame() {
  Pixels frame{};
  for (int y = 0; y < kPixelHeight; ++y)
    for (int x = 0; x < kPixelWidth; ++x) frame[y * kPixelWidth + x] = std::uint8_t((x / 20 + y / 25) % 16);
  return frame;
}

// Decodes a PNG with libpng into 8-bit RGB, whatever its own format.
struct Decoded {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  Decoded out;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  // The format must be set between the two libpng calls: the first fills in the file's own, and
  // both the buffer size and the conversion follow from what stands here.
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return out;
}

std::vector<std::uint8_t> expected_rgb(const Pixels& frame) {
  std::vector<std::uint8_t> rgb(frame.size() * 3);
  frame_to_rgb(frame, rgb.data());
  return rgb;
}

void expect_picture(const std::vector<std::uint8_t>& bytes, const Pixels& frame) {
  const Decoded d = decode(bytes);
  // A failed ASSERT leaves only this helper, not the test that called it; it keeps the lines below
  // from comparing an undecoded picture.
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, static_cast<png_uint_32>(kPixelWidth));
  EXPECT_EQ(d.height, static_cast<png_uint_32>(kPixelHeight));
  EXPECT_TRUE(d.rgb == expected_rgb(frame));
}

TEST(PngFile, FileReadsBackAsTheFrame) {
  const std::string path = testing::TempDir() + "k4_png_file_test.png";
  const Pixels frame = sample_frame();
  std::string error;
  ASSERT_TRUE(write_png(path, frame, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::remove(path.c_str());
  expect_picture(bytes, frame);
}

TEST(PngFile, DashIsStandardOutput) {
  const Pixels frame = sample_frame();
  testing::internal::CaptureStdout();
  // The result is kept and checked only after the capture has ended, so that a failure does not
  // leave standard output redirected.
  const bool ok = write_png("-", frame, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  expect_picture(std::vector<std::uint8_t>(out.begin(), out.end()), frame);
}

TEST(PngFile, UnwritablePlacesAreReported) {
  const std::string dir = testing::TempDir();
  // One path lies in a missing folder and the other is itself a folder.
  std::vector<std::string> paths = {dir + "no-such-folder/x.png", dir};
  // A device that takes no data: opening succeeds, writing fails.
  if (std::filesystem::is_character_file("/dev/full")) paths.push_back("/dev/full");
  for (const std::string& path : paths) {
    std::string error;
    EXPECT_FALSE(write_png(path, sample_frame(), &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
    // The error pointer is optional, so failure must also work without one.
    EXPECT_FALSE(write_png(path, sample_frame(), nullptr)) << path;
  }
}

}  // namespace
}  // namespace k4
