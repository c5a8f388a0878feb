// Shared by the window's tests: SDL without a display, PNG pictures as
// 0xRRGGBB words, and the headless picture of a key script.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "k4_process.h"
#include "platforms/window/keyboard_input.h"

namespace k4::testing {

// SDL with its offscreen video and dummy audio drivers, so that tests need
// no display and no sound card.
inline void use_unseen_sdl_drivers() {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// Records what reaches the machine as text: "d" for a key going down, the
// key texts as their codes ("97", "0,72"), "stop" for a stop request.
class Recorder : public InputSink {
 public:
  void key_down() override { log_ += "d "; }
  void key(Key key, bool stop_key) override {
    if (stop_key && running) {
      log_ += "stop ";
      return;
    }
    std::string s;
    for (unsigned char c : key.text()) s += (s.empty() ? "" : ",") + std::to_string(c);
    log_ += s + " ";
  }
  void break_key() override {
    if (running) log_ += "stop ";
  }
  void typed(std::string_view bytes) override { log_ += "typed:" + std::string(bytes) + " "; }
  void type_in(std::unique_ptr<KeySource>) override { log_ += "file "; }
  void stop() override { log_ += "stop "; }
  void interrupt() override { log_ += "interrupt "; }
  bool wants_bytes() const override { return true; }
  void end_of_input() override { log_ += "end "; }
  void leave() override { log_ += "leave "; }

  // What was recorded since the last take(), without the last blank.
  std::string take() {
    std::string s = log_;
    log_.clear();
    if (!s.empty()) s.pop_back();
    return s;
  }
  const std::string& log() const { return log_; }
  bool running = false;

 private:
  std::string log_;
};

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

// The 320x200 picture shown at whole-number `scale` from (x0, y0) of
// `shown` equals `want` pixel for pixel (each pixel a scale x scale block).
inline ::testing::AssertionResult shows_picture(const Picture& shown, int x0, int y0, int scale,
                                                const Picture& want) {
  if (want.width != 320 || want.height != 200)
    return ::testing::AssertionFailure() << "no 320x200 picture to compare with";
  if (x0 < 0 || y0 < 0 || x0 + 320 * scale > shown.width || y0 + 200 * scale > shown.height)
    return ::testing::AssertionFailure() << "the picture does not fit in " << shown.width << "x"
                                         << shown.height;
  for (int y = 0; y < 200 * scale; ++y)
    for (int x = 0; x < 320 * scale; ++x) {
      const std::uint32_t got = shown.at(x0 + x, y0 + y), exp = want.at(x / scale, y / scale);
      if (got != exp)
        return ::testing::AssertionFailure()
               << "window pixel (" << x0 + x << "," << y0 + y << ") is " << std::hex << got
               << ", picture pixel (" << std::dec << x / scale << "," << y / scale << ") is "
               << std::hex << exp;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace k4::testing
