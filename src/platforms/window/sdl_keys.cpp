/*
 * Translates SDL's key symbols, scancodes and modifier bits into the program's own key names and
 * flags. A key is tried first as the letter it gives on the current layout, then by its place on
 * the keyboard: letter, digit and function keys by range, the others through a table. No state is
 * kept.
 */
#include "platforms/window/sdl_keys.h"

#include <array>
#include <utility>

namespace k4 {

namespace {

using PK = PhysicalKey;

// Searched from the top for an exact scancode. Several scancodes may lead to one key, as both
// Return codes do; letters, digits and F1 to F12 are absent because physical_key() handles them by
// range.
constexpr std::pair<SDL_Scancode, PK> kByScancode[] = {
    {SDL_SCANCODE_ESCAPE, PK::Escape}, {SDL_SCANCODE_TAB, PK::Tab},
    {SDL_SCANCODE_BACKSPACE, PK::Backspace}, {SDL_SCANCODE_RETURN, PK::Enter},
    {SDL_SCANCODE_RETURN2, PK::Enter}, {SDL_SCANCODE_SPACE, PK::Space},
    {SDL_SCANCODE_MINUS, PK::Minus}, {SDL_SCANCODE_EQUALS, PK::Equal},
    {SDL_SCANCODE_LEFTBRACKET, PK::BracketLeft}, {SDL_SCANCODE_RIGHTBRACKET, PK::BracketRight},
    {SDL_SCANCODE_BACKSLASH, PK::Backslash}, {SDL_SCANCODE_NONUSHASH, PK::Backslash},
    {SDL_SCANCODE_SEMICOLON, PK::Semicolon}, {SDL_SCANCODE_APOSTROPHE, PK::Quote},
    {SDL_SCANCODE_GRAVE, PK::Backquote}, {SDL_SCANCODE_COMMA, PK::Comma},
    {SDL_SCANCODE_PERIOD, PK::Period}, {SDL_SCANCODE_SLASH, PK::Slash},
    {SDL_SCANCODE_NONUSBACKSLASH, PK::IntlBackslash},
    {SDL_SCANCODE_INSERT, PK::Insert}, {SDL_SCANCODE_DELETE, PK::Delete},
    {SDL_SCANCODE_HOME, PK::Home}, {SDL_SCANCODE_END, PK::End},
    {SDL_SCANCODE_PAGEUP, PK::PageUp}, {SDL_SCANCODE_PAGEDOWN, PK::PageDown},
    {SDL_SCANCODE_UP, PK::Up}, {SDL_SCANCODE_DOWN, PK::Down},
    {SDL_SCANCODE_LEFT, PK::Left}, {SDL_SCANCODE_RIGHT, PK::Right},
    {SDL_SCANCODE_KP_0, PK::Numpad0}, {SDL_SCANCODE_KP_1, PK::Numpad1},
    {SDL_SCANCODE_KP_2, PK::Numpad2}, {SDL_SCANCODE_KP_3, PK::Numpad3},
    {SDL_SCANCODE_KP_4, PK::Numpad4}, {SDL_SCANCODE_KP_5, PK::Numpad5},
    {SDL_SCANCODE_KP_6, PK::Numpad6}, {SDL_SCANCODE_KP_7, PK::Numpad7},
    {SDL_SCANCODE_KP_8, PK::Numpad8}, {SDL_SCANCODE_KP_9, PK::Numpad9},
    {SDL_SCANCODE_KP_PERIOD, PK::NumpadDecimal}, {SDL_SCANCODE_KP_DIVIDE, PK::NumpadDivide},
    {SDL_SCANCODE_KP_MULTIPLY, PK::NumpadMultiply}, {SDL_SCANCODE_KP_MINUS, PK::NumpadSubtract},
    {SDL_SCANCODE_KP_PLUS, PK::NumpadAdd}, {SDL_SCANCODE_KP_ENTER, PK::NumpadEnter},
    {SDL_SCANCODE_PRINTSCREEN, PK::PrintScreen}, {SDL_SCANCODE_SYSREQ, PK::PrintScreen},
    {SDL_SCANCODE_PAUSE, PK::Pause}, {SDL_SCANCODE_SCROLLLOCK, PK::ScrollLock},
    {SDL_SCANCODE_NUMLOCKCLEAR, PK::NumLock}, {SDL_SCANCODE_CAPSLOCK, PK::CapsLock},
    {SDL_SCANCODE_LSHIFT, PK::ShiftLeft}, {SDL_SCANCODE_RSHIFT, PK::ShiftRight},
    {SDL_SCANCODE_LCTRL, PK::ControlLeft}, {SDL_SCANCODE_RCTRL, PK::ControlRight},
    {SDL_SCANCODE_LALT, PK::AltLeft}, {SDL_SCANCODE_RALT, PK::AltRight},
    {SDL_SCANCODE_LGUI, PK::MetaLeft}, {SDL_SCANCODE_RGUI, PK::MetaRight},
    {SDL_SCANCODE_APPLICATION, PK::ContextMenu}, {SDL_SCANCODE_MENU, PK::ContextMenu},
};

// Relies on PhysicalKey listing A to Z, Digit1 to Digit9 and F1 to F12 each as an unbroken run in
// order; reordering them would give wrong keys.
PK offset(PK first, int n) { return static_cast<PK>(static_cast<int>(first) + n); }

}  // namespace

PhysicalKey physical_key(const SDL_Keysym& keysym) {
  // The layout's letter wins over the place: on a French keyboard the key right of L gives M, not
  // Semicolon.
  if (keysym.sym >= SDLK_a && keysym.sym <= SDLK_z) return offset(PK::A, keysym.sym - SDLK_a);
  const SDL_Scancode sc = keysym.scancode;
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    // A letter key that gives punctuation on this layout is punctuation;
    // one of another script (a non-ASCII keycode) keeps the Latin letter of
    // its place, so that Ctrl and Alt still reach it.
    if (keysym.sym < 0x80) return PK::Other;
    // On a Russian layout the key in the place of A gives a Cyrillic letter and still becomes
    // PK::A.
    return offset(PK::A, sc - SDL_SCANCODE_A);
  }
  // Digits go by place, so the French key that gives & unshifted is still Digit1. SDL numbers 0
  // after 9, hence its separate test.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return offset(PK::Digit1, sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return PK::Digit0;
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return offset(PK::F1, sc - SDL_SCANCODE_F1);
  for (const auto& [code, key] : kByScancode)
    if (code == sc) return key;
  // The keys SDL names only by what they do, when the scancode is unknown.
  if (keysym.sym == SDLK_MODE) return PK::AltRight;
  return PK::Other;
}

// Left and right keys are not told apart, since SDL's masks cover both sides. AltGr is reported
// from KMOD_MODE, while a right Alt that SDL reports as KMOD_RALT counts as kAlt. Caps Lock and
// the GUI keys set no flag.
Modifiers modifiers(Uint16 sdl_mod) {
  Modifiers m = 0;
  if (sdl_mod & KMOD_SHIFT) m |= kShift;
  if (sdl_mod & KMOD_CTRL) m |= kCtrl;
  if (sdl_mod & KMOD_ALT) m |= kAlt;
  if (sdl_mod & KMOD_MODE) m |= kAltGr;
  if (sdl_mod & KMOD_NUM) m |= kNumLock;
  return m;
}

}  // namespace k4
