#include "platforms/window/keyboard_input.h"

#include "platforms/window/sdl_keys.h"

namespace k4 {

namespace {

bool is_alt(PhysicalKey key) { return key == PhysicalKey::AltLeft || key == PhysicalKey::AltRight; }

bool is_enter(PhysicalKey key) { return key == PhysicalKey::Enter || key == PhysicalKey::NumpadEnter; }

// One character of UTF-8 at `s`; advances `s`. Malformed bytes are skipped
// as U+FFFD, which code page 437 lacks.
char32_t next_utf8(const unsigned char*& s) {
  const unsigned char lead = *s++;
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((*s & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (*s++ & 0x3F);
  }
  return c;
}

}  // namespace

WindowCommand KeyboardInput::handle(const SDL_Event& event, KeyTarget& target) {
  switch (event.type) {
    case SDL_KEYDOWN: return key_down(event.key, target);
    case SDL_KEYUP:
      if (is_alt(physical_key(event.key.keysym)))
        if (const auto key = alt_code_.alt_released()) target.push_key(*key);
      return WindowCommand::None;
    case SDL_TEXTINPUT:
      if (swallow_text_)
        swallow_text_ = false;
      else
        text(event.text.text, target);
      return WindowCommand::None;
    default: return WindowCommand::None;
  }
}

WindowCommand KeyboardInput::key_down(const SDL_KeyboardEvent& event, KeyTarget& target) {
  const PhysicalKey key = physical_key(event.keysym);
  const Modifiers mods = modifiers(event.keysym.mod);
  target.key_down();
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
  deliver(result, key, target);
  return WindowCommand::None;
}

void KeyboardInput::deliver(const KeyResult& result, PhysicalKey key, KeyTarget& target) {
  // Ctrl+Break stops a run and is nothing at the prompt; Ctrl+C stops a run
  // and is character 3 at the prompt.
  const bool ctrl_c = key == PhysicalKey::C && result.key.is_character(3);
  if (result.action == KeyAction::Break || ctrl_c) {
    if (target.running_program()) {
      target.request_stop();
      return;
    }
  }
  if (result.action == KeyAction::Deliver) target.push_key(result.key);
}

void KeyboardInput::text(const char* utf8, KeyTarget& target) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  while (*s)
    if (const auto key = text_key(next_utf8(s))) target.push_key(*key);
}

}  // namespace k4
