/*
 * Turns a physical key and its modifiers into what the machine's keyboard queues. translate_key()
 * picks a handler by the key's range in PhysicalKey, so the ranges, the handlers' arithmetic and
 * the name tables all depend on the order of that enum. Where the result is Text, key_of() takes
 * the character the host's layout produced and text_key() converts it to code page 437.
 * KeyboardRules::press() offers a key to AltCodeEntry first, then translates it and singles out
 * Ctrl+Break and Ctrl+C; the digits of an Alt code build up over several presses until release()
 * sees Alt go up.
 */
#include "platforms/driver/keymap.h"

#include <array>

#include "console/cp437.h"

namespace k4 {

namespace {

using PK = PhysicalKey;

constexpr int index_of(PK key) { return static_cast<int>(key); }
// Both ends are included, and the test is only as good as the enum's order: a key inserted between
// `first` and `last` joins the range.
constexpr bool in_range(PK key, PK first, PK last) {
  return index_of(key) >= index_of(first) && index_of(key) <= index_of(last);
}

KeyResult deliver(Key key) { return {KeyAction::Deliver, key}; }
KeyResult character(int code) { return deliver(Key::character(static_cast<std::uint8_t>(code))); }
KeyResult text() { return {KeyAction::Text, {}}; }
KeyResult discard() { return {KeyAction::Discard, {}}; }

// A key without a character: delivered only when its code is one the
// machine takes.
KeyResult extended(int code) {
  // The range is tested before the cast, which would otherwise wrap 256 and above onto small
  // codes.
  if (code < 0 || code > 255 || !is_delivered_extended(static_cast<std::uint8_t>(code)))
    return discard();
  return deliver(Key::extended(static_cast<std::uint8_t>(code)));
}

// The PC's scan codes of the letters, which Alt+letter delivers.
constexpr std::array<std::uint8_t, 26> kLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};  // N-Z

// Ctrl gives the letter's place in the alphabet, Ctrl+A 1 to Ctrl+Z 26. Alt+A gives the extended
// code 30 from the table.
KeyResult letter(PK key, Modifiers mods) {
  const int n = index_of(key) - index_of(PK::A);
  if (mods & kAlt) return extended(kLetterScanCodes[n]);
  if (mods & kCtrl) return character(n + 1);
  return text();
}

KeyResult digit(PK key, Modifiers mods) {
  const int n = index_of(key) - index_of(PK::Digit0);
  // Alt+1 to Alt+9 are 120-128, and 0 follows 9 as on the key row, with 129.
  if (mods & kAlt) return extended(n == 0 ? 129 : 119 + n);
  // Only 2 and 6 have a code with Ctrl, and Ctrl+2 is an extended one, not a character.
  if (mods & kCtrl) {
    if (n == 2) return extended(3);
    if (n == 6) return character(30);
    return discard();
  }
  return text();
}

KeyResult function_key(PK key, Modifiers mods) {
  const int n = index_of(key) - index_of(PK::F1) + 1;  // 1-12
  // F1-F10 59-68, then Shift 84-93, Ctrl 94-103, Alt 104-113;
  // F11-F12 133-134, then Shift 135-136, Ctrl 137-138, Alt 139-140.
  const int base = n <= 10 ? 58 + n : 122 + n;
  const int step = n <= 10 ? 10 : 2;
  // For F1-F10 the Shift codes do not follow the plain ones directly, so the first gap is 25 and
  // the later ones 10. Ctrl+F1 is 59 + 25 + 10 = 94; Alt+F12 is 134 + 2 + 4 = 140.
  const int shift = n <= 10 ? 25 : step;
  if (mods & kAlt) return extended(base + shift + 2 * step);
  if (mods & kCtrl) return extended(base + shift + step);
  if (mods & kShift) return extended(base + shift);
  return extended(base);
}

// The cursor and editing keys: codes alone (and with Shift), with Ctrl and
// with Alt. Those with Ctrl or Alt above 140 are not delivered.
struct CursorCodes {
  std::uint8_t plain, ctrl, alt;
};

// Callers pass only the ten keys of the cursor block, since any other key would be taken for
// Delete.
CursorCodes cursor_codes(PK key) {
  switch (key) {
    case PK::Home: return {71, 119, 151};
    case PK::Up: return {72, 141, 152};
    case PK::PageUp: return {73, 132, 153};
    case PK::Left: return {75, 115, 155};
    case PK::Right: return {77, 116, 157};
    case PK::End: return {79, 117, 159};
    case PK::Down: return {80, 145, 160};
    case PK::PageDown: return {81, 118, 161};
    case PK::Insert: return {82, 146, 162};
    default: return {83, 147, 163};  // Delete
  }
}

// Codes the machine does not take are still looked up here; extended() turns them into a discard,
// as with Ctrl+Up, 141.
KeyResult cursor_key(PK key, Modifiers mods) {
  const CursorCodes c = cursor_codes(key);
  if (mods & kAlt) return extended(c.alt);
  if (mods & kCtrl) return extended(c.ctrl);
  return extended(c.plain);
}

// Keypad 0-9 and the decimal point without Num Lock, as the cursor keys.
constexpr std::array<PK, 11> kKeypadTwins = {
    PK::Insert, PK::End, PK::Down, PK::PageDown, PK::Left, PK::Other /* centre */,
    PK::Right, PK::Home, PK::Up, PK::PageUp, PK::Delete};

KeyResult keypad_number(PK key, Modifiers mods) {
  const bool decimal = key == PK::NumpadDecimal;
  // The decimal point has slot 10 in kKeypadTwins, after the ten digits.
  const int n = decimal ? 10 : index_of(key) - index_of(PK::Numpad0);
  // The decimal point is no part of an Alt code, so with Alt it goes on to Delete's code.
  if ((mods & kAlt) && !decimal) return discard();  // a digit of an Alt code
  // Shift reverses Num Lock: either one alone gives digits, both together give the cursor keys.
  const bool digits = ((mods & kNumLock) != 0) != ((mods & kShift) != 0);
  // Ctrl selects the cursor key whatever Num Lock says: Ctrl with keypad 7 is Ctrl+Home, extended
  // 119.
  if (digits && !(mods & (kCtrl | kAlt))) return character(decimal ? '.' : '0' + n);
  const PK twin = kKeypadTwins[n];
  if (twin == PK::Other) return discard();  // the centre key has no code here
  return cursor_key(twin, mods & ~kShift);
}

KeyResult keypad_operator(char c, Modifiers mods) {
  if (mods & (kCtrl | kAlt)) return discard();
  return character(c);
}

// Shared by the main Enter and the keypad's: 13 alone, 10 with Ctrl, nothing with Alt.
KeyResult enter(Modifiers mods) {
  if (mods & kAlt) return discard();
  return character((mods & kCtrl) ? 10 : 13);
}

// Punctuation: the layout's character; with Ctrl the PC's control codes
// for [ \ ] and -, Alt+minus and Alt+equals their extended codes.
KeyResult punctuation(PK key, Modifiers mods) {
  // Alt is tested before Ctrl, so Ctrl+Alt+[ is discarded and does not give 27.
  if (mods & kAlt) {
    if (key == PK::Minus) return extended(130);
    if (key == PK::Equal) return extended(131);
    return discard();
  }
  if (mods & kCtrl) {
    switch (key) {
      case PK::BracketLeft: return character(27);
      case PK::Backslash: return character(28);
      case PK::BracketRight: return character(29);
      case PK::Minus: return character(31);
      default: return discard();
    }
  }
  return text();
}

bool is_modifier(PK key) {
  // The range runs over the locks, Shift, Ctrl, Alt and Meta keys. ContextMenu comes after
  // MetaRight in the enum and so is not a modifier.
  return in_range(key, PK::ScrollLock, PK::MetaRight);
}

KeyResult editing_key(PK key, Modifiers mods) {
  switch (key) {
    case PK::Escape: return (mods & kAlt) ? discard() : character(27);
    case PK::Backspace:
      if (mods & kAlt) return discard();
      return character((mods & kCtrl) ? 127 : 8);
    case PK::Tab:
      if (mods & (kAlt | kCtrl)) return discard();
      // Shift+Tab has no character of its own, so it is delivered as an extended code.
      return (mods & kShift) ? extended(15) : character(9);
    case PK::Enter: return enter(mods);
    case PK::Space: return character(' ');
    default: return discard();
  }
}

KeyResult special_key(PK key, Modifiers mods) {
  switch (key) {
    case PK::NumpadDivide: return keypad_operator('/', mods);
    case PK::NumpadMultiply: return keypad_operator('*', mods);
    case PK::NumpadSubtract: return keypad_operator('-', mods);
    case PK::NumpadAdd: return keypad_operator('+', mods);
    case PK::NumpadEnter: return enter(mods);
    case PK::PrintScreen: return (mods & kCtrl) && !(mods & kAlt) ? extended(114) : discard();
    case PK::Pause:
      // Pause and Scroll Lock both give Break with Ctrl. Without it Pause is discarded, while
      // Scroll Lock counts as a modifier.
      return (mods & kCtrl) ? KeyResult{KeyAction::Break, {}} : discard();
    case PK::ScrollLock:
      return (mods & kCtrl) ? KeyResult{KeyAction::Break, {}} : KeyResult{KeyAction::Modifier, {}};
    // A key without a name here can still type: its character comes from the layout, unless Ctrl
    // or Alt is held.
    case PK::Other: return (mods & (kCtrl | kAlt)) ? discard() : text();
    default: return is_modifier(key) ? KeyResult{KeyAction::Modifier, {}} : discard();
  }
}

bool is_text_key(PK key) {
  return in_range(key, PK::A, PK::Digit9) || in_range(key, PK::Minus, PK::IntlBackslash) ||
         key == PK::Space || key == PK::Other;
}

}  // namespace

KeyResult translate_key(PhysicalKey key, Modifiers mods) {
  // This must come first: with AltGr the layout's character counts, even if the Ctrl or Alt flag
  // is set as well, and the handlers below would take those for a command.
  if ((mods & kAltGr) && is_text_key(key)) return text();
  if (in_range(key, PK::A, PK::Z)) return letter(key, mods);
  if (in_range(key, PK::Digit0, PK::Digit9)) return digit(key, mods);
  if (in_range(key, PK::F1, PK::F12)) return function_key(key, mods);
  if (in_range(key, PK::Escape, PK::Space)) return editing_key(key, mods);
  if (in_range(key, PK::Minus, PK::IntlBackslash)) return punctuation(key, mods);
  if (in_range(key, PK::Insert, PK::Right)) return cursor_key(key, mods & ~kShift);
  if (in_range(key, PK::Numpad0, PK::NumpadDecimal)) return keypad_number(key, mods);
  return special_key(key, mods);
}

std::optional<Key> text_key(char32_t c) {
  if (c < 0x20 || c == 0x7F) return std::nullopt;
  const auto code = unicode_to_cp437(c);
  // Code 0 is refused because in a key text it introduces an extended code.
  if (!code || *code == 0) return std::nullopt;
  return Key::character(*code);
}

namespace {

// The key a translated press gives with the character the layout produced.
std::optional<Key> key_of(const KeyResult& r, char32_t produced) {
  if (r.action == KeyAction::Deliver) return r.key;
  if (r.action == KeyAction::Text) return text_key(produced);
  return std::nullopt;
}

}  // namespace

std::optional<Key> key_text(PhysicalKey key, Modifiers mods, char32_t produced) {
  return key_of(translate_key(key, mods), produced);
}

bool AltCodeEntry::press(PhysicalKey key, Modifiers mods) {
  const bool keypad_digit = in_range(key, PK::Numpad0, PK::Numpad9);
  if (!(mods & kAlt) || !keypad_digit) {
    // Any other key abandons a half-typed code. Modifiers are spared, so a further press of Alt or
    // Shift does not lose the digits so far.
    if (!is_modifier(key)) value_ = 0, digits_ = false;
    return false;
  }
  // Reducing at each digit gives the same result as reducing at the end and cannot overflow: 3, 0,
  // 0 goes 3, 30, 300 % 256 = 44.
  value_ = (value_ * 10 + static_cast<unsigned>(index_of(key) - index_of(PK::Numpad0))) % 256;
  digits_ = true;
  return true;
}

std::optional<Key> AltCodeEntry::alt_released() {
  const unsigned value = value_;
  const bool entered = digits_;
  // The state is cleared whatever the outcome, so the next code starts from nothing.
  value_ = 0;
  digits_ = false;
  if (!entered || value == 0) return std::nullopt;
  return Key::character(static_cast<std::uint8_t>(value));
}

KeyDecision KeyboardRules::press(const KeyPress& p) {
  // Without release reports nothing would ever end the code, so no digits are collected;
  // translate_key() then discards them.
  if (p.release_reported && alt_code_.press(p.key, p.mods)) return {};
  const KeyResult r = translate_key(p.key, p.mods);
  if (r.action == KeyAction::Break) return {KeyDecision::Kind::Break, {}};
  const Key key = key_of(r, p.produced).value_or(Key());
  // Tested before the empty check, so Ctrl+C is a Stop in any case. It carries its key, character
  // 3, for when there is nothing to stop.
  if (p.key == PK::C && (p.mods & kCtrl) && !(p.mods & kAlt)) return {KeyDecision::Kind::Stop, key};
  if (key.empty()) return {};
  return {KeyDecision::Kind::Key, key};
}

KeyDecision KeyboardRules::release(PhysicalKey key) {
  // Either Alt key ends the code, even if the other one is still down.
  if (key != PK::AltLeft && key != PK::AltRight) return {};
  if (const auto entered = alt_code_.alt_released()) return {KeyDecision::Kind::Key, *entered};
  return {};
}

std::string paste_bytes(std::string_view utf8) {
  std::string out = utf8_to_cp437(utf8);
  // The zeros are taken out after the conversion, so the length can only be judged from the
  // result.
  std::erase(out, '\0');
  return out;
}

namespace {

// Indexed by the key's distance from F1, so the names must stand in the enum's order.
constexpr std::string_view kOtherCodes[] = {
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Escape", "Tab", "Backspace", "Enter", "Space",
    "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",
    "Backquote", "Comma", "Period", "Slash", "IntlBackslash",
    "Insert", "Delete", "Home", "End", "PageUp", "PageDown", "ArrowUp", "ArrowDown",
    "ArrowLeft", "ArrowRight",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadDecimal", "NumpadDivide", "NumpadMultiply",
    "NumpadSubtract", "NumpadAdd", "NumpadEnter",
    "PrintScreen", "Pause", "ScrollLock", "NumLock", "CapsLock",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
    "MetaLeft", "MetaRight", "ContextMenu", ""};
// This catches a key added to only one of the two lists, but not two names swapped, which would
// compile and mislabel both keys.
static_assert(std::size(kOtherCodes) == index_of(PK::Other) - index_of(PK::F1) + 1);

constexpr std::string_view kLetterCodes[] = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
    "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
    "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7",
    "Digit8", "Digit9"};
// The letters and digits fill the 36 places before F1, which is where kOtherCodes takes over.
static_assert(std::size(kLetterCodes) == index_of(PK::F1));

}  // namespace

std::string_view code_name(PhysicalKey key) {
  const int i = index_of(key);
  if (i < index_of(PK::F1)) return kLetterCodes[i];
  return kOtherCodes[i - index_of(PK::F1)];
}

PhysicalKey physical_key_from_code(std::string_view code) {
  // The search stops short of Other, which is the answer for whatever no named key matches.
  for (int i = 0; i < index_of(PK::Other); ++i) {
    const auto key = static_cast<PK>(i);
    if (code_name(key) == code) return key;
  }
  return PK::Other;
}

}  // namespace k4
