/*
 * Holds translate_key to tables of key, modifiers and wanted result, and checks the neighbouring
 * conversions that feed typed text, Alt codes and key names. Each table goes through expect_table,
 * which reports a mismatch with the key's name, the modifiers and both results spelled out. A
 * further test sweeps keys and modifiers for a property instead of listed values. The Alt code
 * test is the one that depends on order: its steps share one AltCodeEntry, so each starts from the
 * state the last one left.
 */
#include "platforms/driver/keymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k4 {
namespace {

using PK = PhysicalKey;

struct Case {
  PK key;
  Modifiers mods;
  KeyResult want;
};

// Takes an int so that rows can hold plain numbers or character literals; the cast keeps the low
// eight bits, so codes must stay within 0 to 255.
KeyResult ch(int code) { return {KeyAction::Deliver, Key::character(static_cast<std::uint8_t>(code))}; }
KeyResult ext(int code) { return {KeyAction::Deliver, Key::extended(static_cast<std::uint8_t>(code))}; }
const KeyResult kText{KeyAction::Text, {}};
const KeyResult kDiscard{KeyAction::Discard, {}};
const KeyResult kBreak{KeyAction::Break, {}};
const KeyResult kModifier{KeyAction::Modifier, {}};

std::string describe(const KeyResult& r) {
  // Indexed by the enumerator's value, so the order here must follow KeyAction's; an action added
  // there needs a name here too, or the lookup runs past the end.
  static const char* const names[] = {"Deliver", "Text", "Discard", "Break", "Modifier"};
  std::string s = names[static_cast<int>(r.action)];
  // Read as unsigned so that codes above 127 print as 128 to 255 and not as negative numbers. An
  // extended key prints as two numbers, such as "0 72" for Up.
  for (unsigned char c : r.key.text()) s += " " + std::to_string(c);
  return s;
}

void expect_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const KeyResult got = translate_key(c.key, c.mods);
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(got, c.want) << code_name(c.key) << " mods " << c.mods << ": got " << describe(got)
                           << ", want " << describe(c.want);
  }
}

// Ctrl with a letter gives the letter's place in the alphabet, C being 3 and Z 26, and Shift does
// not change that. Printable keys come back as Text, without a code, while Space with Alt still
// delivers 32.
TEST(KeyMap, CharactersAndControlCodes) {
  expect_table({
      {PK::A, 0, kText}, {PK::A, kShift, kText}, {PK::Digit5, kShift, kText},
      {PK::Comma, 0, kText}, {PK::Other, 0, kText}, {PK::Space, kAlt, ch(32)},
      {PK::A, kCtrl, ch(1)}, {PK::C, kCtrl, ch(3)}, {PK::H, kCtrl, ch(8)},
      {PK::M, kCtrl, ch(13)}, {PK::Z, kCtrl | kShift, ch(26)},
      {PK::Enter, 0, ch(13)}, {PK::Enter, kShift, ch(13)}, {PK::Enter, kCtrl, ch(10)},
      {PK::NumpadEnter, kCtrl, ch(10)}, {PK::Backspace, 0, ch(8)}, {PK::Backspace, kCtrl, ch(127)},
      {PK::Tab, 0, ch(9)}, {PK::Escape, 0, ch(27)}, {PK::Escape, kCtrl, ch(27)},
      {PK::BracketLeft, kCtrl, ch(27)}, {PK::Backslash, kCtrl, ch(28)},
      {PK::BracketRight, kCtrl, ch(29)}, {PK::Digit6, kCtrl, ch(30)}, {PK::Minus, kCtrl, ch(31)},
      // AltGr leaves the character to the layout even on Alt's letters.
      {PK::Q, kAltGr | kAlt, kText}, {PK::Digit2, kAltGr, kText},
  });
}

// F1 to F10 take ten codes in a row for each modifier: 59 to 68 plain, 84 to 93 with Shift, 94 to
// 103 with Ctrl, 104 to 113 with Alt. F11 and F12 sit apart, in pairs from 133 to 140. Alt letters
// count along the keyboard rows and not the alphabet, so Q is 16 and P, nine keys on, is 25.
TEST(KeyMap, ExtendedCodesOfTheTable) {
  expect_table({
      {PK::Digit2, kCtrl, ext(3)}, {PK::Tab, kShift, ext(15)},
      {PK::Q, kAlt, ext(16)}, {PK::P, kAlt, ext(25)}, {PK::A, kAlt, ext(30)},
      {PK::L, kAlt, ext(38)}, {PK::Z, kAlt, ext(44)}, {PK::M, kAlt, ext(50)},
      {PK::C, kAlt | kCtrl, ext(46)},  // Alt before Ctrl
      {PK::F1, 0, ext(59)}, {PK::F10, 0, ext(68)}, {PK::F1, kShift, ext(84)},
      {PK::F10, kShift, ext(93)}, {PK::F1, kCtrl, ext(94)}, {PK::F10, kCtrl, ext(103)},
      {PK::F1, kAlt, ext(104)}, {PK::F10, kAlt, ext(113)},
      {PK::F11, 0, ext(133)}, {PK::F12, 0, ext(134)}, {PK::F11, kShift, ext(135)},
      {PK::F12, kShift, ext(136)}, {PK::F11, kCtrl, ext(137)}, {PK::F12, kCtrl, ext(138)},
      {PK::F11, kAlt, ext(139)}, {PK::F12, kAlt, ext(140)},
      {PK::Home, 0, ext(71)}, {PK::Up, 0, ext(72)}, {PK::PageUp, 0, ext(73)},
      {PK::Left, 0, ext(75)}, {PK::Right, 0, ext(77)}, {PK::End, 0, ext(79)},
      {PK::Down, 0, ext(80)}, {PK::PageDown, 0, ext(81)}, {PK::Insert, 0, ext(82)},
      {PK::Delete, 0, ext(83)}, {PK::Up, kShift, ext(72)},
      {PK::PrintScreen, kCtrl, ext(114)},
      {PK::Left, kCtrl, ext(115)}, {PK::Right, kCtrl, ext(116)}, {PK::End, kCtrl, ext(117)},
      {PK::PageDown, kCtrl, ext(118)}, {PK::Home, kCtrl, ext(119)}, {PK::PageUp, kCtrl, ext(132)},
      {PK::Digit1, kAlt, ext(120)}, {PK::Digit9, kAlt, ext(128)}, {PK::Digit0, kAlt, ext(129)},
      {PK::Minus, kAlt, ext(130)}, {PK::Equal, kAlt, ext(131)},
  });
}

// Shift turns Num Lock's effect round: Numpad8 gives '8' with either one alone, but the cursor
// code 72 with both or neither. Ctrl comes before Num Lock, so Numpad9 with both is still 132.
TEST(KeyMap, KeypadTwinsTheCursorBlockWithoutNumLock) {
  expect_table({
      {PK::Numpad7, 0, ext(71)}, {PK::Numpad8, 0, ext(72)}, {PK::Numpad9, 0, ext(73)},
      {PK::Numpad4, 0, ext(75)}, {PK::Numpad6, 0, ext(77)}, {PK::Numpad1, 0, ext(79)},
      {PK::Numpad2, 0, ext(80)}, {PK::Numpad3, 0, ext(81)}, {PK::Numpad0, 0, ext(82)},
      {PK::NumpadDecimal, 0, ext(83)}, {PK::Numpad4, kCtrl, ext(115)},
      {PK::Numpad9, kCtrl | kNumLock, ext(132)},
      // Num Lock (or Shift without it) gives the digits.
      {PK::Numpad8, kNumLock, ch('8')}, {PK::Numpad0, kShift, ch('0')},
      {PK::Numpad8, kNumLock | kShift, ext(72)}, {PK::NumpadDecimal, kNumLock, ch('.')},
      {PK::NumpadAdd, 0, ch('+')}, {PK::NumpadDivide, kNumLock, ch('/')},
  });
}

// Discard is an expected answer here, not a failure: these combinations have no code. Scroll Lock
// and Pause both break with Ctrl but differ alone, the first being a modifier and the second
// discarded.
TEST(KeyMap, DiscardedBreakAndModifiers) {
  expect_table({
      {PK::Backspace, kAlt, kDiscard}, {PK::Enter, kAlt, kDiscard}, {PK::Up, kCtrl, kDiscard},
      {PK::Down, kCtrl, kDiscard}, {PK::Insert, kCtrl, kDiscard}, {PK::Delete, kCtrl, kDiscard},
      {PK::Up, kAlt, kDiscard}, {PK::Home, kAlt, kDiscard}, {PK::Numpad5, 0, kDiscard},
      {PK::Numpad5, kCtrl, kDiscard}, {PK::Tab, kCtrl, kDiscard}, {PK::Tab, kAlt, kDiscard},
      {PK::Escape, kAlt, kDiscard}, {PK::Digit1, kCtrl, kDiscard}, {PK::Equal, kCtrl, kDiscard},
      {PK::Comma, kAlt, kDiscard}, {PK::Other, kCtrl, kDiscard}, {PK::PrintScreen, 0, kDiscard},
      {PK::Pause, 0, kDiscard}, {PK::ContextMenu, 0, kDiscard}, {PK::NumpadAdd, kAlt, kDiscard},
      {PK::Pause, kCtrl, kBreak}, {PK::ScrollLock, kCtrl, kBreak},
      {PK::ShiftLeft, 0, kModifier}, {PK::ControlRight, kCtrl, kModifier},
      {PK::AltLeft, kAlt, kModifier}, {PK::CapsLock, 0, kModifier}, {PK::NumLock, 0, kModifier},
      {PK::ScrollLock, 0, kModifier}, {PK::MetaLeft, 0, kModifier},
  });
}

// Sweeps each key value up to Other with the modifier values 0 to 31, which are the combinations
// of five flag bits. This catches a code that the hand-written tables do not list.
TEST(KeyMap, EveryDeliveredKeyHasADeliveredCode) {
  for (int k = 0; k <= static_cast<int>(PK::Other); ++k)
    for (Modifiers mods = 0; mods < 32; ++mods) {
      const KeyResult r = translate_key(static_cast<PK>(k), mods);
      if (r.action != KeyAction::Deliver) continue;
      // Stops the test here, since the checks below index into the key's text.
      ASSERT_FALSE(r.key.empty());
      // Two characters mean code 0 followed by the extended code, which is why index 1 is checked.
      // A single character must not be 0, as that would look like the start of such a pair.
      if (r.key.size() == 2)
        EXPECT_TRUE(is_delivered_extended(static_cast<std::uint8_t>(r.key.text()[1])))
            << code_name(static_cast<PK>(k)) << " mods " << mods;
      else
        EXPECT_NE(r.key.text()[0], '\0');
    }
}

// A typed character is looked up in the code page, and one that is a control code or has no place
// there gives nothing. With character 0 the key itself decides: Up gives 72, but Ctrl and Up, a
// discarded combination, gives nothing.
TEST(KeyMap, TypedTextInCodePage437) {
  EXPECT_EQ(key_text(PK::A, kShift, U'A'), Key::character('A'));
  EXPECT_EQ(key_text(PK::Other, 0, U'\u00e9'), Key::character(130));  // e acute
  EXPECT_EQ(key_text(PK::Other, 0, U'\u20ac'), std::nullopt);        // no euro sign
  EXPECT_EQ(key_text(PK::A, 0, U'\x01'), std::nullopt);
  EXPECT_EQ(key_text(PK::Up, 0, 0), Key::extended(72));
  EXPECT_EQ(key_text(PK::Up, kCtrl, 0), std::nullopt);
}

TEST(KeyMap, AltAndKeypadDigitsEnterACode) {
  AltCodeEntry entry;
  const Modifiers alt = kAlt;
  EXPECT_TRUE(entry.press(PK::Numpad1, alt));
  // Num Lock makes no difference while Alt is held; the digits 1, 3 and 0 still add up to 130.
  EXPECT_TRUE(entry.press(PK::Numpad3, alt | kNumLock));
  EXPECT_TRUE(entry.press(PK::Numpad0, alt));
  EXPECT_EQ(entry.alt_released(), Key::character(130));
  EXPECT_EQ(entry.alt_released(), std::nullopt);  // Alt alone enters nothing

  for (PK k : {PK::Numpad2, PK::Numpad5, PK::Numpad6}) entry.press(k, alt);
  EXPECT_EQ(entry.alt_released(), std::nullopt);  // 256 is code 0: nothing

  // These two digits would enter 65, the code of 'A', if the next key did not abandon them.
  for (PK k : {PK::Numpad6, PK::Numpad5}) entry.press(k, alt);
  EXPECT_FALSE(entry.press(PK::A, alt));  // another key abandons the code
  EXPECT_EQ(entry.alt_released(), std::nullopt);

  // Neither a keypad digit without Alt nor a top-row digit with it is taken, and neither may leave
  // anything behind: one stray 6 before the 300 below would make 6300, which is 156 modulo 256 and
  // not 44.
  EXPECT_FALSE(entry.press(PK::Numpad6, 0));
  EXPECT_FALSE(entry.press(PK::Digit6, alt));
  for (PK k : {PK::Numpad3, PK::Numpad0, PK::Numpad0}) entry.press(k, alt);
  EXPECT_EQ(entry.alt_released(), Key::character(44));  // 300 modulo 256
}

TEST(KeyMap, DomCodesRoundTrip) {
  // Stops short of Other, which stands for whatever has no name of its own and so cannot make the
  // round trip. This relies on Other being the last enumerator.
  for (int k = 0; k < static_cast<int>(PK::Other); ++k) {
    const auto key = static_cast<PK>(k);
    EXPECT_EQ(physical_key_from_code(code_name(key)), key) << code_name(key);
  }
  // Spelled-out names pin the actual strings; the loop above would also pass if both directions
  // agreed on a wrong name. Unknown and empty names fall back to Other.
  EXPECT_EQ(physical_key_from_code("ArrowUp"), PK::Up);
  EXPECT_EQ(physical_key_from_code("KeyQ"), PK::Q);
  EXPECT_EQ(physical_key_from_code("Lang1"), PK::Other);
  EXPECT_EQ(physical_key_from_code(""), PK::Other);
}

}  // namespace
}  // namespace k4
