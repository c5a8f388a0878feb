#include "platforms/window/keyboard_input.h"

#include <string_view>

#include "console/cp437.h"
#include "platforms/window/sdl_keys.h"

namespace k4 {

namespace {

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

// The window reports every release.
void press(InputSink& sink, PhysicalKey key, Modifiers mods, char32_t produced) {
  sink.key_pressed({key, mods, produced, true, false});
}

// The press of `key` that typed `utf8`: its first character is what the
// key produced; any more are keys of the layout that type them.
void press_typing(InputSink& sink, PhysicalKey key, Modifiers mods, std::string_view utf8) {
  bool first = true;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char u = decode_utf8(utf8, i);
    i += u.length;
    if (u.status != Utf8Char::Status::Ok) continue;
    if (first)
      press(sink, key, mods, u.c);
    else
      press(sink, PhysicalKey::Other, 0, u.c);
    first = false;
  }
  if (first) press(sink, key, mods, 0);
}

}  // namespace

WindowCommand KeyboardInput::handle(const SDL_Event& event, InputSink& sink) {
  switch (event.type) {
    case SDL_KEYDOWN:
      settle(sink);
      return key_down(event.key, sink);
    case SDL_KEYUP:
      settle(sink);
      sink.key_released(physical_key(event.key.keysym));
      return WindowCommand::None;
    case SDL_TEXTINPUT:
      if (waiting_) {
        decide(event.text.text, sink);
      } else if (swallow_text_) {
        swallow_text_ = false;
      } else {
        // Text of no key (an input method): keys that type it.
        const std::string_view text(event.text.text);
        for (std::size_t i = 0; i < text.size();) {
          const Utf8Char u = decode_utf8(text, i);
          i += u.length;
          if (u.status == Utf8Char::Status::Ok) press(sink, PhysicalKey::Other, 0, u.c);
        }
      }
      return WindowCommand::None;
    default: return WindowCommand::None;
  }
}

WindowCommand KeyboardInput::key_down(const SDL_KeyboardEvent& event, InputSink& sink) {
  const PhysicalKey key = physical_key(event.keysym);
  const Modifiers mods = modifiers(event.keysym.mod);
  swallow_text_ = false;
  const KeyResult result = translate_key(key, mods);
  if (result.action == KeyAction::Text) {
    waiting_ = Waiting{Waiting::Kind::Text, key, mods, 0};  // SDL_TEXTINPUT follows
    return WindowCommand::None;
  }
  if (right_alt_alone(event.keysym.mod) &&
      translate_key(key, (mods & ~kAlt) | kAltGr).action == KeyAction::Text) {
    waiting_ = Waiting{Waiting::Kind::RightAlt, key, mods, own_character(event.keysym.sym)};
    return WindowCommand::None;
  }
  if (key == PhysicalKey::Space && !(mods & (kCtrl | kAlt))) {
    waiting_ = Waiting{Waiting::Kind::Space, key, mods, U' '};
    return WindowCommand::None;
  }
  swallow_text_ = true;
  press(sink, key, mods, 0);
  // Alt+Enter is a key the machine discards: the window takes it.
  if (is_enter(key) && (mods & kAlt) && !event.repeat)
    return (mods & kShift) ? WindowCommand::ToggleShape : WindowCommand::ToggleFullScreen;
  return WindowCommand::None;
}

void KeyboardInput::decide(const char* utf8, InputSink& sink) {
  const Waiting w = *waiting_;
  waiting_.reset();
  const Utf8Char first = decode_utf8(utf8, 0);
  const bool own = first.status == Utf8Char::Status::Ok && is_own_character(first.c, w.own_char);
  switch (w.kind) {
    case Waiting::Kind::Text: return press_typing(sink, w.key, w.mods, utf8);
    case Waiting::Kind::RightAlt:
      // Right Alt is Alt here; else AltGr, whose character is the text.
      if (own) return press(sink, w.key, w.mods, 0);
      return press_typing(sink, w.key, (w.mods & ~kAlt) | kAltGr, utf8);
    case Waiting::Kind::Space:
      if (own) return press(sink, w.key, w.mods, U' ');
      // A dead key's accent: the key that types it.
      return press_typing(sink, PhysicalKey::Other, w.mods, utf8);
  }
}

void KeyboardInput::settle(InputSink& sink) {
  if (!waiting_) return;
  const Waiting w = *waiting_;
  waiting_.reset();
  switch (w.kind) {
    case Waiting::Kind::Text: return press(sink, w.key, w.mods, 0);  // a dead key
    case Waiting::Kind::RightAlt: return press(sink, w.key, (w.mods & ~kAlt) | kAltGr, 0);
    case Waiting::Kind::Space: return press(sink, w.key, w.mods, U' ');
  }
}

}  // namespace k4
