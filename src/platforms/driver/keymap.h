// The keyboard of an IBM PC as the machine sees it: a physical key and the
// modifiers held with it become a key text (a character, or code 0 and an
// extended code), is discarded, or leaves the character to the text the
// host's keyboard layout produced.
//
// Nothing here knows a windowing system. A platform names its keys as
// PhysicalKey (the names follow the DOM's KeyboardEvent.code, so a browser
// can look them up with physical_key_from_code) and its modifiers as flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/keyboard.h"

namespace k4 {

// Letters and digits are the keys that carry them on the host's layout;
// everything else is named by its place on a US keyboard.
enum class PhysicalKey : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Escape, Tab, Backspace, Enter, Space,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
  Comma, Period, Slash, IntlBackslash,
  // The separate cursor and editing block.
  Insert, Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right,
  // The numeric keypad: digits with Num Lock, the cursor keys' twins without.
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadDecimal, NumpadDivide, NumpadMultiply, NumpadSubtract, NumpadAdd, NumpadEnter,
  PrintScreen, Pause, ScrollLock, NumLock, CapsLock,
  ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, MetaLeft, MetaRight,
  ContextMenu,
  Other,  // any key not named above
};

// Modifier flags, or-ed together.
using Modifiers = unsigned;
inline constexpr Modifiers kShift = 1;
inline constexpr Modifiers kCtrl = 2;
inline constexpr Modifiers kAlt = 4;
inline constexpr Modifiers kAltGr = 8;    // a layout's third level (right Alt on many layouts)
inline constexpr Modifiers kNumLock = 16;  // Num Lock is on

enum class KeyAction {
  Deliver,   // queue `key`
  Text,      // the character is the text the layout produced (see text_key)
  Discard,   // a key without a character whose code is not delivered: nothing
  Break,     // Ctrl+Break: stops a running program, gives nothing at the prompt
  Modifier,  // Shift, Ctrl, Alt, the locks: they only modify other keys
};

struct KeyResult {
  KeyAction action = KeyAction::Discard;
  Key key;  // meaningful for Deliver only
  friend bool operator==(const KeyResult&, const KeyResult&) = default;
};

// What pressing `key` with `mods` gives. Alt takes precedence over Ctrl,
// Ctrl over Shift, as on the PC. Alt with a keypad digit gives Discard:
// AltCodeEntry collects those.
KeyResult translate_key(PhysicalKey key, Modifiers mods);

// The key of a character of typed text: its code page 437 code. Nothing for
// control characters and for characters the code page lacks.
std::optional<Key> text_key(char32_t c);

// translate_key with the character the layout produced for the key (0 when
// none): the key to queue, or nothing.
std::optional<Key> key_text(PhysicalKey key, Modifiers mods, char32_t produced);

// A character typed as its decimal code on the keypad while Alt is held.
class AltCodeEntry {
 public:
  // A key went down with `mods`; true when it was a digit of a code being
  // entered (the caller then queues nothing for it).
  bool press(PhysicalKey key, Modifiers mods);
  // Alt went up: the character entered, if any (codes taken modulo 256; 0
  // gives nothing).
  std::optional<Key> alt_released();

 private:
  unsigned value_ = 0;
  bool digits_ = false;
};

// A key pressed on the host's keyboard, as a platform reports it.
struct KeyPress {
  PhysicalKey key = PhysicalKey::Other;
  Modifiers mods = 0;
  // The character the host's layout produced for the press; 0: none.
  char32_t produced = 0;
  // This keyboard reports the key going up again (InputSink::key_released):
  // only then is Alt held with keypad digits the code of a character.
  bool release_reported = false;
  // Pressed before k4 could read the keyboard: typed in, but it does not
  // end the start-up pause.
  bool typed_ahead = false;
};

// What a press or a release comes to.
struct KeyDecision {
  enum class Kind {
    Nothing,  // no key to queue
    Key,      // queue `key`
    Stop,     // Ctrl+C: stops a run, or typing FILE in; otherwise it is `key`
    Break,    // Ctrl+Break: stops a run, nothing otherwise
  };
  Kind kind = Kind::Nothing;
  Key key;
  friend bool operator==(const KeyDecision&, const KeyDecision&) = default;
};

// The keyboard's rules, the same for every platform: the key text of a
// press (translate_key with the produced character), Alt with keypad
// digits where releases are reported, Ctrl+C (without Alt) as the stop
// key, Ctrl+Break.
class KeyboardRules {
 public:
  KeyDecision press(const KeyPress& press);
  // A key went up: Alt ends a code entered on the keypad.
  KeyDecision release(PhysicalKey key);

 private:
  AltCodeEntry alt_code_;
};

// The code page 437 bytes a paste types in: its UTF-8 decoded, control
// codes kept as they are, code 0 and characters the code page lacks (and
// bytes that make no character) left out. Its line ends are read as in
// redirected input (RedirectedInput): CR, LF and CR LF are each one Enter.
std::string paste_bytes(std::string_view utf8);

// The DOM KeyboardEvent.code of a key ("KeyA", "Digit1", "ArrowUp",
// "Numpad7"...), and back; an unknown code is PhysicalKey::Other.
std::string_view code_name(PhysicalKey key);
PhysicalKey physical_key_from_code(std::string_view code);

}  // namespace k4
