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
  std::string log_;
};

}  // namespace k4::testing
