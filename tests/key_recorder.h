// An input sink that writes down what reaches the driver, for tests of key
// decoding: "d" for a key going down, the key texts as their codes ("97",
// "0,72"), "stop" for the stop key, "break" for Ctrl+Break, and typed text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platforms/driver/driver.h"

namespace k4::testing {

class KeyRecorder : public InputSink {
 public:
  void key_down() override { log += "d "; }
  void key(Key key, bool stop_key) override {
    if (stop_key) {
      log += "stop ";
      return;
    }
    std::string s;
    for (unsigned char c : key.text()) s += (s.empty() ? "" : ",") + std::to_string(c);
    log += s + " ";
  }
  void break_key() override { log += "break "; }
  void typed(std::string_view bytes) override { log += "typed:" + std::string(bytes) + " "; }
  void piped(std::string_view) override {}
  void type_in(std::unique_ptr<KeySource>) override {}
  void stop() override {}
  void interrupt() override {}
  bool wants_bytes() const override { return true; }
  void end_of_input() override {}
  void leave() override {}

  std::string log;
};

}  // namespace k4::testing
