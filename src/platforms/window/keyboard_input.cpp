#include "platforms/window/keyboard_input.h"

#include "console/cp437.h"
#include "platforms/window/sdl_keys.h"

namespace k4 {

namespace {

bool is_alt(PhysicalKey key) { return key == PhysicalKey::AltLeft || key == PhysicalKey::AltRight; }

bool is_enter(PhysicalKey key) { return key == PhysicalKey::Enter || key == PhysicalKey::NumpadEnter; }

}  // namespace

WindowCommand KeyboardInput::handle(const SDL_Event& event, InputSink& sink) {
  switch (event.type) {
    case SDL_KEYDOWN: return key_down(event.key, sink);
    case SDL_KEYUP:
      if (is_alt(physical_key(event.key.keysym)))
        if (const auto key = alt_code_.alt_released()) sink.key(*key);
      return WindowCommand::None;
    case SDL_TEXTINPUT:
      if (swallow_text_)
        swallow_text_ = false;
      else
        text(event.text.text, sink);
      return WindowCommand::None;
    default: return WindowCommand::None;
  }
}

WindowCommand KeyboardInput::key_down(const SDL_KeyboardEvent& event, InputSink& sink) {
  const PhysicalKey key = physical_key(event.keysym);
  const Modifiers mods = modifiers(event.keysym.mod);
  sink.key_down();
  swallow_text_ = false;
  if (alt_code_.press(key, mods)) {
    swallow_text_ = true;
    return WindowCommand::None;
  }
  const KeyResult result = translate_key(key, mods);
  if (result.action == KeyAction::Text) return WindowCommand::None;  // SDL_TEXTINPUT follows
  swallow_text_ = true;
  // Alt+Enter is a key the machine discards: the window takes it.
  if (is_enter(key) && (mods & kAlt) && !event.repeat)
    return (mods & kShift) ? WindowCommand::ToggleShape : WindowCommand::ToggleFullScreen;
  deliver(result, key, mods, sink);
  return WindowCommand::None;
}

void KeyboardInput::deliver(const KeyResult& result, PhysicalKey key, Modifiers mods,
                            InputSink& sink) {
  if (result.action == KeyAction::Break) return sink.break_key();
  if (result.action == KeyAction::Deliver)
    sink.key(result.key, key == PhysicalKey::C && (mods & kCtrl) && !(mods & kAlt));
}

void KeyboardInput::text(const char* utf8, InputSink& sink) {
  const std::string_view s(utf8);
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char u = decode_utf8(s, i);
    i += u.length;
    if (u.status != Utf8Char::Status::Ok) continue;
    if (const auto key = text_key(u.c)) sink.key(*key);
  }
}

}  // namespace k4
