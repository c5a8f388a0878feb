// An input sink that writes down what reaches the driver, for tests of key
// decoding: the facts go through the driver's keyboard rules, and the log
// has "d" for a key going down (not typed ahead), the key texts as their
// codes ("97", "0,72"), "stop" for the stop key, "break" for Ctrl+Break,
// and pasted text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platforms/driver/driver.h"

namespace k4::testing {

class KeyRecorder : public InputSink {
 public:
  void key_pressed(const KeyPress& press) override {
    if (!press.typed_ahead) log += "d ";
    record(rules_.press(press));
  }
  void key_released(PhysicalKey key) override { record(rules_.release(key)); }
  void pasted(std::string_view utf8, bool typed_ahead) override {
    log += (typed_ahead ? "typed:" : "d typed:") + paste_bytes(utf8) + " ";
  }
  void piped(std::string_view) override {}
  void type_in(std::unique_ptr<KeySource>) override {}
  void stop() override {}
  void interrupt() override {}
  void end_of_input() override {}
  void leave() override {}

  std::string log;

 private:
  void record(const KeyDecision& decision) {
    switch (decision.kind) {
      case KeyDecision::Kind::Nothing: return;
      case KeyDecision::Kind::Stop: log += "stop "; return;
      case KeyDecision::Kind::Break: log += "break "; return;
      case KeyDecision::Kind::Key: break;
    }
    std::string s;
    for (unsigned char c : decision.key.text()) s += (s.empty() ? "" : ",") + std::to_string(c);
    log += s + " ";
  }

  KeyboardRules rules_;
};

}  // namespace k4::testing
