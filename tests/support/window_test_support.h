// Shared by the window's tests: SDL without a display, a recorder of what
// reaches the machine, and the pictures of test_picture.h.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "test_picture.h"
#include "platforms/window/keyboard_input.h"

namespace k4::testing {

// SDL with its offscreen video and dummy audio drivers, so that tests need
// no display and no sound card.
inline void use_unseen_sdl_drivers() {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// Records what reaches the machine as text, the facts gone through the
// driver's keyboard rules: "d" for a key going down, the key texts as their
// codes ("97", "0,72"), "stop" for a stop request.
class Recorder : public InputSink {
 public:
  void key_pressed(const KeyPress& press) override {
    if (!press.typed_ahead) log_ += "d ";
    record(rules_.press(press));
  }
  void key_released(PhysicalKey key) override { record(rules_.release(key)); }
  void pasted(std::string_view utf8, bool typed_ahead) override {
    log_ += (typed_ahead ? "typed:" : "d typed:") + paste_bytes(utf8) + " ";
  }
  void piped(std::string_view bytes) override { log_ += "piped:" + std::string(bytes) + " "; }
  void type_in(std::unique_ptr<KeySource>) override { log_ += "file "; }
  void stop() override { log_ += "stop "; }
  void interrupt() override { log_ += "interrupt "; }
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
  void record(const KeyDecision& decision) {
    switch (decision.kind) {
      case KeyDecision::Kind::Nothing: return;
      case KeyDecision::Kind::Break:
        if (running) log_ += "stop ";
        return;
      case KeyDecision::Kind::Stop:
        if (running) {
          log_ += "stop ";
          return;
        }
        break;
      case KeyDecision::Kind::Key: break;
    }
    if (decision.key.empty()) return;
    std::string s;
    for (unsigned char c : decision.key.text()) s += (s.empty() ? "" : ",") + std::to_string(c);
    log_ += s + " ";
  }

  KeyboardRules rules_;
  std::string log_;
};

// Every pixel of `shown` is the pixel of the 320 x `height` picture `want`
// (200 tall, or 240 for 4:3 from want's rows), drawn at scale 1 with its
// top-left corner at (x0, y0) of `shown`, which cuts it: nothing of it
// shrunk, no line of it dropped.
inline ::testing::AssertionResult shows_cut_picture(const Picture& shown, int x0, int y0,
                                                    const Picture& want, int height = 200) {
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      const int px = x - x0, py = y - y0;
      if (px < 0 || py < 0 || px >= 320 || py >= height)
        return ::testing::AssertionFailure() << "window pixel (" << x << "," << y << ") is past the picture";
      const std::uint32_t got = shown.at(x, y), exp = want.at(px, py * 200 / height);
      if (got != exp)
        return ::testing::AssertionFailure() << "window pixel (" << x << "," << y << ") is " << std::hex
                                             << got << ", picture pixel (" << std::dec << px << ","
                                             << py << ") is " << std::hex << exp;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace k4::testing
