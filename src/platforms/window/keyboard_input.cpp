#include "platforms/window/keyboard_input.h"

#include <string_view>

#include "console/cp437.h"
#include "platforms/window/sdl_keys.h"

namespace k4 {

namespace {

bool is_alt(PhysicalKey key) { return key == PhysicalKey::AltLeft || key == PhysicalKey::AltRight; }

bool is_enter(PhysicalKey key) { return key == PhysicalKey::Enter || key == PhysicalKey::NumpadEnter; }

// Right Alt without left Alt or Ctrl. SDL reports the AltGr of a layout
// that has one as right Alt too; only the text of the press tells them
// apart.
bool right_alt_alone(Uint16 mod) {
  return (mod & KMOD_RALT) && !(mod & (KMOD_LALT | KMOD_CTRL | KMOD_MODE));
}

// The character the key types without modifiers on this layout (SDL names
// a printable key by its character), or 0.
char32_t own_character(SDL_Keycode sym) {
  return sym > 0 && !(sym & SDLK_SCANCODE_MASK) ? static_cast<char32_t>(sym) : 0;
}

// `typed` is the key's own character, in capitals too (Shift, Caps Lock).
bool is_own_character(char32_t typed, char32_t own) {
  return typed == own || (typed >= 'A' && typed <= 'Z' && typed - 'A' + 'a' == own);
}

}  // namespace

WindowCommand KeyboardInput::handle(const SDL_Event& event, InputSink& sink) {
  switch (event.type) {
    case SDL_KEYDOWN:
      settle(sink);
      return key_down(event.key, sink);
    case SDL_KEYUP:
      settle(sink);
      if (is_alt(physical_key(event.key.keysym)))
        if (const auto key = alt_code_.alt_released()) sink.key(*key);
      return WindowCommand::None;
    case SDL_TEXTINPUT:
      if (waiting_)
        decide(event.text.text, sink);
      else if (swallow_text_)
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
  // Right Alt with a key that types: Alt where the layout's right Alt is
  // Alt (the text is the key's own character), else AltGr, whose character
  // is the text (none for a dead key).
  if (right_alt_alone(event.keysym.mod) &&
      translate_key(key, (mods & ~kAlt) | kAltGr).action == KeyAction::Text) {
    waiting_ = TextDecides{key, mods, result, own_character(event.keysym.sym), false};
    return WindowCommand::None;
  }
  // Space types a blank, or the accent of a dead key pressed before it.
  if (key == PhysicalKey::Space && !(mods & (kCtrl | kAlt))) {
    waiting_ = TextDecides{key, mods, result, U' ', true};
    return WindowCommand::None;
  }
  swallow_text_ = true;
  // Alt+Enter is a key the machine discards: the window takes it.
  if (is_enter(key) && (mods & kAlt) && !event.repeat)
    return (mods & kShift) ? WindowCommand::ToggleShape : WindowCommand::ToggleFullScreen;
  deliver(result, key, mods, sink);
  return WindowCommand::None;
}

void KeyboardInput::decide(const char* utf8, InputSink& sink) {
  const TextDecides press = *waiting_;
  waiting_.reset();
  const Utf8Char first = decode_utf8(utf8, 0);
  if (first.status == Utf8Char::Status::Ok && is_own_character(first.c, press.own_char))
    deliver(press.own, press.key, press.mods, sink);
  else
    text(utf8, sink);
}

void KeyboardInput::settle(InputSink& sink) {
  if (waiting_ && waiting_->own_without_text)
    deliver(waiting_->own, waiting_->key, waiting_->mods, sink);
  waiting_.reset();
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
