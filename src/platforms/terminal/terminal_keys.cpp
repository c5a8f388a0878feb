#include "platforms/terminal/terminal_keys.h"

namespace k4 {

namespace {

bool is_alt(PhysicalKey key) { return key == PhysicalKey::AltLeft || key == PhysicalKey::AltRight; }

bool is_ctrl_c(const TerminalEvent& e) {
  return e.key == PhysicalKey::C && (e.mods & kCtrl) && !(e.mods & kAlt);
}

}  // namespace

void TerminalKeys::deliver(const std::vector<TerminalEvent>& events, InputSink& sink, bool pressed_now) {
  for (const TerminalEvent& e : events) {
    switch (e.kind) {
      case TerminalEvent::Kind::Paste:
        if (pressed_now) sink.key_down();
        sink.typed(e.paste);
        break;
      case TerminalEvent::Kind::Character:
        if (pressed_now) sink.key_down();
        if (const Key key = key_of(e); !key.empty()) sink.key(key);
        break;
      case TerminalEvent::Kind::Press: press(e, sink, pressed_now); break;
      case TerminalEvent::Kind::Release:
        if (releases_ && is_alt(e.key))
          if (const auto key = alt_code_.alt_released()) sink.key(*key);
        break;
      case TerminalEvent::Kind::Reply:
      case TerminalEvent::Kind::ModeReport:
      case TerminalEvent::Kind::KeyboardFlags: break;
    }
  }
}

void TerminalKeys::press(const TerminalEvent& e, InputSink& sink, bool pressed_now) {
  if (pressed_now) sink.key_down();
  if (releases_ && alt_code_.press(e.key, e.mods)) return;
  if (translate_key(e.key, e.mods).action == KeyAction::Break) return sink.break_key();
  const Key key = key_of(e);
  if (!key.empty() || is_ctrl_c(e)) sink.key(key, is_ctrl_c(e));
}

}  // namespace k4
