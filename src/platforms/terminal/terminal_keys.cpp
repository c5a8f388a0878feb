/*
 * Hands decoded terminal events to the driver's sink one by one, in the order they came, keeping
 * no state between calls.
 */
#include "platforms/terminal/terminal_keys.h"

namespace k4 {

void TerminalKeys::deliver(const std::vector<TerminalEvent>& events, InputSink& sink, bool pressed_now) const {
  for (const TerminalEvent& e : events) {
    switch (e.kind) {
      // The sink's flag is the inverse of `pressed_now`: true means typed ahead.
      case TerminalEvent::Kind::Paste: sink.paste_piece(e.paste, !pressed_now, e.more); break;
      // A character with no key named: a key of the layout that types it.
      case TerminalEvent::Kind::Character:
        sink.key_pressed({PhysicalKey::Other, 0, e.character, releases_, !pressed_now});
        break;
      case TerminalEvent::Kind::Press:
        sink.key_pressed({e.key, e.mods, e.character, releases_, !pressed_now});
        break;
      case TerminalEvent::Kind::Release: sink.key_released(e.key); break;
      // TerminalPlatform::deliver takes these out beforehand; the tests pass events straight from
      // the decoder.
      case TerminalEvent::Kind::Reply:
      case TerminalEvent::Kind::ModeReport:
      case TerminalEvent::Kind::KeyboardFlags: break;
    }
  }
}

}  // namespace k4
