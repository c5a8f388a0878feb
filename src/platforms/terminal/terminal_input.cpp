#include "platforms/terminal/terminal_input.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "console/cp437.h"

namespace k4 {

namespace {

using PK = PhysicalKey;

constexpr char kEsc = 0x1B;
// An incomplete sequence longer than this is garbage and is dropped.
constexpr std::size_t kLongestSequence = 4096;

// Modifier bits in xterm's parameter (parameter - 1): Shift 1, Alt 2,
// Ctrl 4, Meta 8 (taken as Alt). The keyboard protocol adds Meta 32 (Alt
// too), Caps Lock 64 and Num Lock 128.
Modifiers modifiers_from(int parameter) {
  if (parameter < 2) return 0;
  const int bits = parameter - 1;
  Modifiers mods = 0;
  if (bits & 1) mods |= kShift;
  if (bits & (2 | 8 | 32)) mods |= kAlt;
  if (bits & 4) mods |= kCtrl;
  if (bits & 128) mods |= kNumLock;
  return mods;
}

// A key, or nothing at all (a sequence that is no key).
struct Parsed {
  enum class Kind { Incomplete, Event, None, PasteStart } kind = Kind::None;
  std::size_t length = 0;
  TerminalEvent event;
};

Parsed incomplete() { return {Parsed::Kind::Incomplete, 0, {}}; }
Parsed nothing(std::size_t length) { return {Parsed::Kind::None, length, {}}; }
Parsed press(std::size_t length, PK key, Modifiers mods) {
  return {Parsed::Kind::Event, length, {TerminalEvent::Kind::Press, key, mods, 0, {}}};
}
Parsed reply(std::string_view s, std::size_t length) {
  return {Parsed::Kind::Event, length, {TerminalEvent::Kind::Reply, PK::Other, 0, 0, std::string(s.substr(0, length))}};
}
Parsed character(std::size_t length, char32_t c) {
  return {Parsed::Kind::Event, length, {TerminalEvent::Kind::Character, PK::Other, 0, c, {}}};
}

Parsed report(std::size_t length, TerminalEvent::Kind kind, int number, int value) {
  TerminalEvent e;
  e.kind = kind;
  e.number = number;
  e.value = value;
  return {Parsed::Kind::Event, length, e};
}

// The reply of a terminal in a control sequence with a private marker,
// `length` bytes of `s` (from its Esc): "CSI ? mode ; state $ y" (DECRPM)
// and "CSI ? flags u" (the keyboard protocol's flags) are reports k4 reads
// itself; any other (device attributes, a mouse report "CSI < ...") is a
// reply, whole. After an Alt prefix it is nothing: no key sends one.
Parsed private_sequence(std::string_view s, std::size_t length, Modifiers mods) {
  if (mods) return nothing(length);
  const std::size_t from = s.find('[') + 1;
  const std::string_view params = s.substr(from, length - 1 - from);
  const char final = s[length - 1];
  if (params[0] == '?' && final == 'y' && params.ends_with('$')) {
    const std::string_view numbers = params.substr(1, params.size() - 2);
    const auto semicolon = numbers.find(';');
    if (semicolon == std::string_view::npos) return nothing(length);
    int mode = 0, state = 0;
    for (char c : numbers.substr(0, semicolon))
      if (c >= '0' && c <= '9' && mode < 100000) mode = mode * 10 + (c - '0');
    for (char c : numbers.substr(semicolon + 1))
      if (c >= '0' && c <= '9' && state < 100000) state = state * 10 + (c - '0');
    return report(length, TerminalEvent::Kind::ModeReport, mode, state);
  }
  if (params[0] == '?' && final == 'u' && params.find_first_not_of("?0123456789") == std::string_view::npos) {
    int flags = 0;
    for (char c : params.substr(1))
      if (flags < 100000) flags = flags * 10 + (c - '0');
    return report(length, TerminalEvent::Kind::KeyboardFlags, 0, flags);
  }
  return reply(s, length);
}

PK function_key(int n) { return static_cast<PK>(static_cast<int>(PK::F1) + n - 1); }

// The keyboard protocol's codes (in Unicode's private use area) for keys
// without a character; Other for those the machine's keyboard lacks.
PK functional_key(int code) {
  static constexpr PK kKeypad[] = {
      PK::Numpad0, PK::Numpad1, PK::Numpad2, PK::Numpad3, PK::Numpad4, PK::Numpad5, PK::Numpad6,
      PK::Numpad7, PK::Numpad8, PK::Numpad9, PK::NumpadDecimal, PK::NumpadDivide, PK::NumpadMultiply,
      PK::NumpadSubtract, PK::NumpadAdd, PK::NumpadEnter};
  // The keypad without Num Lock: left, right, up, down, page up, page
  // down, home, end, insert, delete, the centre key.
  static constexpr PK kKeypadMoves[] = {PK::Numpad4, PK::Numpad6, PK::Numpad8, PK::Numpad2,
                                        PK::Numpad9, PK::Numpad3, PK::Numpad7, PK::Numpad1,
                                        PK::Numpad0, PK::NumpadDecimal, PK::Numpad5};
  static constexpr PK kModifiers[] = {PK::ShiftLeft, PK::ControlLeft, PK::AltLeft, PK::MetaLeft, PK::Other,
                                      PK::AltLeft, PK::ShiftRight, PK::ControlRight, PK::AltRight,
                                      PK::MetaRight, PK::Other, PK::AltRight, PK::AltRight};
  switch (code) {
    case 57358: return PK::CapsLock;
    case 57359: return PK::ScrollLock;
    case 57360: return PK::NumLock;
    case 57361: return PK::PrintScreen;
    case 57362: return PK::Pause;
    case 57363: return PK::ContextMenu;
    default: break;
  }
  if (code >= 57399 && code <= 57414) return kKeypad[code - 57399];
  if (code >= 57417 && code <= 57427) return kKeypadMoves[code - 57417];
  if (code >= 57441 && code <= 57453) return kModifiers[code - 57441];
  return PK::Other;
}

// The key a US keyboard types an ASCII character with, and whether Shift is
// part of it; Other for characters on no key of their own.
PK key_of_ascii(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<PK>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<PK>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<PK>(static_cast<int>(PK::Digit0) + c - '0');
  switch (c) {
    case ' ': return PK::Space;
    case '-': return PK::Minus;
    case '=': return PK::Equal;
    case '[': return PK::BracketLeft;
    case ']': return PK::BracketRight;
    case '\\': return PK::Backslash;
    case ';': return PK::Semicolon;
    case '\'': return PK::Quote;
    case '`': return PK::Backquote;
    case ',': return PK::Comma;
    case '.': return PK::Period;
    case '/': return PK::Slash;
    case '\r': return PK::Enter;
    case '\t': return PK::Tab;
    case 0x1B: return PK::Escape;
    case 0x7F: case 0x08: return PK::Backspace;
    default: return PK::Other;
  }
}

// A control byte as the key that sends it: Ctrl with a letter, or a key of
// its own (Enter, Tab, Backspace).
Parsed control(std::size_t length, unsigned char c, Modifiers mods) {
  switch (c) {
    case 0: return press(length, PK::Digit2, mods | kCtrl);
    case '\r': return press(length, PK::Enter, mods);
    case '\t': return press(length, PK::Tab, mods);
    case 0x08: case 0x7F: return press(length, PK::Backspace, mods);
    case 0x1C: return press(length, PK::Backslash, mods | kCtrl);
    case 0x1D: return press(length, PK::BracketRight, mods | kCtrl);
    case 0x1E: return press(length, PK::Digit6, mods | kCtrl);
    case 0x1F: return press(length, PK::Minus, mods | kCtrl);
    default: return press(length, static_cast<PK>(c - 1), mods | kCtrl);  // 1-26: Ctrl+A to Ctrl+Z
  }
}

// "CSI n ~" and rxvt's "CSI n ^" / "$" / "@": the key numbered n; nothing
// for a number no key has.
Parsed numbered(std::size_t length, int n, Modifiers mods) {
  switch (n) {
    case 1: case 7: return press(length, PK::Home, mods);
    case 2: return press(length, PK::Insert, mods);
    case 3: return press(length, PK::Delete, mods);
    case 4: case 8: return press(length, PK::End, mods);
    case 5: return press(length, PK::PageUp, mods);
    case 6: return press(length, PK::PageDown, mods);
    default: break;
  }
  static constexpr std::array<std::pair<int, int>, 12> kFunction = {
      {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5}, {17, 6}, {18, 7}, {19, 8}, {20, 9}, {21, 10},
       {23, 11}, {24, 12}}};
  for (auto [code, f] : kFunction)
    if (code == n) return press(length, function_key(f), mods);
  // F13-F20, which the Linux console and rxvt send for Shift+F3 to Shift+F10.
  static constexpr std::array<int, 8> kShifted = {25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < kShifted.size(); ++i)
    if (kShifted[i] == n) return press(length, function_key(static_cast<int>(i) + 3), mods | kShift);
  return nothing(length);
}

// The cursor keys' final bytes; E and G are the keypad's centre key.
std::optional<PK> cursor_final(char c) {
  switch (c) {
    case 'A': return PK::Up;
    case 'B': return PK::Down;
    case 'C': return PK::Right;
    case 'D': return PK::Left;
    case 'H': return PK::Home;
    case 'F': return PK::End;
    case 'E': case 'G': return PK::Numpad5;
    default: return std::nullopt;
  }
}

// Parameters of a control sequence: numbers separated by ';' (sub-parameters
// after ':' are ignored); a missing number is 1.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> out{1};
  bool digits = false;
  bool sub = false;
  for (char c : text) {
    if (c == ';') {
      out.push_back(1);
      digits = sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      if (!digits) out.back() = 0;
      digits = true;
      if (out.back() < 100000) out.back() = out.back() * 10 + (c - '0');
    }
  }
  return out;
}

// Parameters with their sub-parameters: "97:65;2:3;65" is {{97, 65}, {2,
// 3}, {65}}; a missing number is -1.
using Fields = std::vector<std::vector<int>>;
Fields fields(std::string_view text) {
  Fields out{{-1}};
  for (char c : text) {
    if (c == ';') {
      out.push_back({-1});
    } else if (c == ':') {
      out.back().push_back(-1);
    } else if (c >= '0' && c <= '9') {
      int& n = out.back().back();
      if (n < 0) n = 0;
      if (n < 10000000) n = n * 10 + (c - '0');
    }
  }
  return out;
}

int field(const Fields& f, std::size_t i, std::size_t j) {
  return i < f.size() && j < f[i].size() ? f[i][j] : -1;
}

// A key with its character: the text the terminal gave, else the key's
// own character (shifted with Shift) where it types one.
Parsed key_with_text(std::size_t length, PK key, Modifiers mods, int code, int shifted, int text) {
  Parsed parsed = press(length, key, mods);
  if (text > 0) {
    parsed.event.character = static_cast<char32_t>(text);
  } else if (!(mods & (kCtrl | kAlt)) && code >= 0x20 && code != 0x7F && code < 0xE000) {
    parsed.event.character = static_cast<char32_t>((mods & kShift) && shifted > 0 ? shifted : code);
  }
  return parsed;
}

// The progressive keyboard protocol: "CSI key[:shifted[:base]] ; mods ;
// text u". Letters and digits are the keys that carry them on the layout,
// as the key table has it; other keys are named by their place, the key
// on the standard layout (base) where the terminal gives it.
Parsed protocol_key(std::size_t length, const Fields& f, Modifiers mods) {
  const int code = field(f, 0, 0);
  if (code <= 0) return nothing(length);
  const bool letter_or_digit = (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9');
  const int base = field(f, 0, 2) > 0 && !letter_or_digit ? field(f, 0, 2) : code;
  PK key = PK::Other;
  if (code >= 0xE000 && code <= 0xF8FF)
    key = functional_key(code);
  else if (base < 0x80)
    key = key_of_ascii(static_cast<unsigned char>(base));
  if (key == PK::Other && code < 0x20) return nothing(length);  // a control code of no key
  return key_with_text(length, key, mods | modifiers_from(std::max(field(f, 1, 0), 1)), code, field(f, 0, 1),
                       field(f, 2, 0));
}

// xterm's modifyOtherKeys: "CSI 27 ; mods ; code ~", the key that types
// `code` (an ASCII character or control code) with the modifiers.
Parsed other_key(std::size_t length, int code, Modifiers mods) {
  if (code <= 0 || code >= 0x80) return nothing(length);
  return key_with_text(length, key_of_ascii(static_cast<unsigned char>(code)), mods, code, -1, -1);
}

// A sequence Esc [ or Esc O: parameter bytes, intermediate bytes, a final
// byte. Returns the index of the final byte, 0 when the sequence is cut
// short by a byte that cannot belong to it (it then ends before that byte),
// or npos when more bytes are needed.
std::size_t find_final(std::string_view s, std::size_t from, bool csi) {
  const bool private_marker = from < s.size() && s[from] >= 0x3C && s[from] <= 0x3F;
  for (std::size_t j = from; j < s.size(); ++j) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x40 && c <= 0x7E) return j;
    if (c == '$' && csi && !private_marker && j > from) return j;  // rxvt's Shift
    if (c >= 0x20 && c <= 0x3F) continue;
    return 0;
  }
  return std::string_view::npos;
}

Parsed parse_csi_key(std::string_view s, std::size_t start, Modifiers mods);

// A key's sequence, and with the keyboard protocol its event type (after
// the modifiers: 1 press, 2 repeat, 3 release).
Parsed parse_csi(std::string_view s, std::size_t start, Modifiers mods) {
  Parsed parsed = parse_csi_key(s, start, mods);
  if (parsed.kind != Parsed::Kind::Event || parsed.event.kind != TerminalEvent::Kind::Press) return parsed;
  const std::string_view params = s.substr(start + 2, parsed.length - 1 - (start + 2));
  if (field(fields(params), 1, 1) == 3) {
    parsed.event.kind = TerminalEvent::Kind::Release;
    parsed.event.character = 0;
  }
  return parsed;
}

Parsed parse_csi_key(std::string_view s, std::size_t start, Modifiers mods) {
  const std::size_t from = start + 2;
  if (from >= s.size()) return incomplete();
  if (s[from] == '[') {  // Linux console F1-F5: Esc [ [ A-E
    if (from + 1 >= s.size()) return incomplete();
    const char c = s[from + 1];
    if (c >= 'A' && c <= 'E') return press(from + 2, function_key(c - 'A' + 1), mods);
    return nothing(from + (c >= 0x20 && c < 0x7F ? 2 : 1));
  }
  const std::size_t end = find_final(s, from, true);
  if (end == std::string_view::npos) return incomplete();
  if (end == 0) {
    std::size_t stop = from;
    while (stop < s.size() && static_cast<unsigned char>(s[stop]) >= 0x20 &&
           static_cast<unsigned char>(s[stop]) <= 0x3F)
      ++stop;
    // Esc [ and at once a byte of no sequence: Alt+[, as when it waits.
    if (stop == from && start == 0) return press(from, PK::BracketLeft, mods | kAlt);
    return nothing(stop);
  }
  const std::size_t length = end + 1;
  const std::string_view params = s.substr(from, end - from);
  // No key sends a private marker; window reports end in t.
  if (!params.empty() && params[0] >= 0x3C && params[0] <= 0x3F) return private_sequence(s, length, mods);
  if (s[end] == 't' && !mods) return reply(s, length);
  const auto p = parameters(params);
  const Modifiers with = mods | modifiers_from(p.size() >= 2 ? p[1] : 1);
  const char final = s[end];
  if (const auto key = cursor_final(final)) return press(length, *key, with);
  switch (final) {
    case 'P': case 'Q': case 'R': case 'S': return press(length, function_key(final - 'P' + 1), with);
    case 'Z': return press(length, PK::Tab, mods | kShift);
    case '~':
      if (p[0] == 200 && p.size() == 1) return {Parsed::Kind::PasteStart, length, {}};
      if (p[0] == 27 && p.size() == 3) return other_key(length, p[2], with);
      return numbered(length, p[0], with);
    case 'u': return protocol_key(length, fields(params), mods);
    case '^': return numbered(length, p[0], mods | kCtrl);
    case '@': return numbered(length, p[0], mods | kCtrl | kShift);
    case '$': return numbered(length, p[0], mods | kShift);
    case 'a': return press(length, PK::Up, mods | kShift);
    case 'b': return press(length, PK::Down, mods | kShift);
    case 'c': return press(length, PK::Right, mods | kShift);
    case 'd': return press(length, PK::Left, mods | kShift);
    default: return nothing(length);
  }
}

// Esc O: the cursor keys in application mode, F1-F4, the keypad.
Parsed parse_ss3(std::string_view s, std::size_t start, Modifiers mods) {
  const std::size_t from = start + 2;
  if (from >= s.size()) return incomplete();
  const std::size_t end = find_final(s, from, false);
  if (end == std::string_view::npos) return incomplete();
  if (end == 0) return from == start + 2 && start == 0 ? press(from, PK::O, mods | kAlt) : nothing(from);
  const std::size_t length = end + 1;
  const auto p = parameters(s.substr(from, end - from));
  mods |= modifiers_from(p.size() >= 2 ? p[1] : p[0]);
  const char final = s[end];
  if (const auto key = cursor_final(final)) return press(length, *key, mods);
  if (final >= 'P' && final <= 'S') return press(length, function_key(final - 'P' + 1), mods);
  if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl with the cursor keys
    static constexpr PK kKeys[] = {PK::Up, PK::Down, PK::Right, PK::Left};
    return press(length, kKeys[final - 'a'], mods | kCtrl);
  }
  // The keypad with Num Lock: Esc O j .. Esc O y are * + , - . / 0-9.
  static constexpr PK kKeypad[] = {PK::NumpadMultiply, PK::NumpadAdd, PK::Other, PK::NumpadSubtract,
                                   PK::NumpadDecimal, PK::NumpadDivide, PK::Numpad0, PK::Numpad1,
                                   PK::Numpad2, PK::Numpad3, PK::Numpad4, PK::Numpad5,
                                   PK::Numpad6, PK::Numpad7, PK::Numpad8, PK::Numpad9};
  if (final == 'M') return press(length, PK::NumpadEnter, mods);
  if (final == 'X' && !mods) return character(length, '=');
  if (final == 'l' && !mods) return character(length, ',');
  if (final >= 'j' && final <= 'y' && final != 'l') return press(length, kKeypad[final - 'j'], mods | kNumLock);
  return nothing(length);
}

// One UTF-8 character at s[start], typed.
Parsed parse_utf8(std::string_view s, std::size_t start) {
  const Utf8Char u = decode_utf8(s, start);
  if (u.status == Utf8Char::Status::Incomplete) return incomplete();
  if (u.status == Utf8Char::Status::Invalid) return nothing(start + 1);
  return character(start + u.length, u.c);
}

// Alt with the key that sends the ASCII byte c.
Parsed alt_with(std::size_t length, unsigned char c) {
  if (c < 0x20 || c == 0x7F) return control(length, c, kAlt);
  return press(length, key_of_ascii(c), kAlt);
}

// Esc _ G ... Esc \: the kitty graphics answer, while one is awaited
// (`kitty`) and for as long as it can still be one; otherwise Esc _ is
// Alt+_, and what follows it is typed.
Parsed parse_apc(std::string_view s, bool kitty) {
  const Parsed alt_underscore = alt_with(2, '_');
  if (!kitty) return alt_underscore;
  if (s.size() < 3) return incomplete();
  if (s[2] != 'G') return alt_underscore;
  for (std::size_t j = 3; j < s.size() && j < TerminalInput::kLongestApc; ++j) {
    if (s[j] != kEsc) continue;
    if (j + 1 >= s.size()) return incomplete();
    if (s[j + 1] == '\\') return reply(s, j + 2);
    return alt_underscore;
  }
  return s.size() < TerminalInput::kLongestApc ? incomplete() : alt_underscore;
}

// After an Esc at s[0] (Alt, or a sequence).
Parsed parse_escape(std::string_view s, bool kitty) {
  if (s.size() < 2) return incomplete();
  const auto c = static_cast<unsigned char>(s[1]);
  if (c == '[') return parse_csi(s, 0, 0);
  if (c == '_') return parse_apc(s, kitty);
  if (c == 'O') return parse_ss3(s, 0, 0);
  if (c == kEsc) {  // Esc Esc [ ...: Alt with a key that sends a sequence
    if (s.size() < 3) return incomplete();
    // No key sends a private marker: the Esc key, then an answer.
    if (s[2] == '[' && s.size() < 4) return incomplete();
    if (s[2] == '[' && s[3] >= 0x3C && s[3] <= 0x3F) return press(1, PK::Escape, 0);
    if (s[2] == '_' && kitty) return press(1, PK::Escape, 0);
    if (s[2] == '[') return parse_csi(s, 1, kAlt);
    if (s[2] == 'O') return parse_ss3(s, 1, kAlt);
    return press(1, PK::Escape, 0);
  }
  if (c >= 0x80) {  // Alt with a character beyond ASCII: a key of no code
    Parsed inner = parse_utf8(s, 1);
    if (inner.kind == Parsed::Kind::Event) inner = press(inner.length, PK::Other, kAlt);
    return inner;
  }
  return alt_with(2, c);
}

Parsed parse(std::string_view s, bool kitty) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == kEsc) return parse_escape(s, kitty);
  if (c < 0x20 || c == 0x7F) return control(1, c, 0);
  if (c < 0x80) return character(1, c);
  // A byte that begins no UTF-8 character is Alt with a key, sent the way
  // of terminals that set the eighth bit for Alt.
  const Parsed parsed = parse_utf8(s, 0);
  if (parsed.kind == Parsed::Kind::None) return alt_with(1, c & 0x7F);
  return parsed;
}

// The terminal's own string of a key at the start of `s`, the longest, or
// after an Esc (Alt with the key); else what xterm's sequences make of it.
Parsed parse_with(const KeyStrings& own, std::string_view s, bool kitty) {
  if (s[0] != kEsc || own.empty()) return parse(s, kitty);
  for (std::size_t alt = 0; alt <= 1 && alt < s.size(); ++alt) {
    if (alt == 1 && s[1] != kEsc) break;
    const std::pair<std::string, PK>* best = nullptr;
    for (const auto& key : own)
      if (s.substr(alt).starts_with(key.first) && (!best || key.first.size() > best->first.size())) best = &key;
    if (best) return press(alt + best->first.size(), best->second, alt ? kAlt : 0);
  }
  return parse(s, kitty);
}

// "CSI row ; column R" at the start of `s`: its length, else 0.
std::size_t cursor_report_length(std::string_view s) {
  if (!s.starts_with("\x1b[")) return 0;
  std::size_t i = 2, semicolons = 0, digits = 0;
  for (; i < s.size() && i < 32; ++i) {
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == ';') ++semicolons;
    else break;
  }
  return i < s.size() && s[i] == 'R' && semicolons == 1 && digits >= 2 ? i + 1 : 0;
}

}  // namespace

KeyStrings terminfo_keys(const std::vector<std::pair<std::string, std::string>>& named) {
  static const std::pair<std::string_view, PK> kNames[] = {
      {"kdch1", PK::Delete}, {"kich1", PK::Insert}, {"khome", PK::Home}, {"kend", PK::End},
      {"kpp", PK::PageUp},   {"knp", PK::PageDown}, {"kcuu1", PK::Up},   {"kcud1", PK::Down},
      {"kcub1", PK::Left},   {"kcuf1", PK::Right}};
  KeyStrings out;
  for (const auto& [name, value] : named) {
    if (value.size() < 2 || value[0] != kEsc) continue;
    for (const auto& [known, key] : kNames)
      if (name == known) out.emplace_back(value, key);
    if (name.size() >= 3 && name.starts_with("kf")) {
      const int n = std::atoi(name.c_str() + 2);
      if (n >= 1 && n <= 12) out.emplace_back(value, function_key(n));
    }
  }
  return out;
}

Key key_of(const TerminalEvent& event) {
  switch (event.kind) {
    case TerminalEvent::Kind::Press: return key_text(event.key, event.mods, event.character).value_or(Key());
    case TerminalEvent::Kind::Character: return text_key(event.character).value_or(Key());
    case TerminalEvent::Kind::Release:
    case TerminalEvent::Kind::Paste:
    case TerminalEvent::Kind::Reply:
    case TerminalEvent::Kind::ModeReport:
    case TerminalEvent::Kind::KeyboardFlags: return Key();
  }
  return Key();
}

std::vector<TerminalEvent> TerminalInput::feed(std::string_view bytes, Clock::time_point now) {
  std::vector<TerminalEvent> out = timeout(now);
  if (bytes.empty()) return out;
  pending_.append(bytes);
  last_byte_ = now;
  decode(out);
  return out;
}

void TerminalInput::decode(std::vector<TerminalEvent>& out) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    if (in_paste_) {
      const std::size_t from = at;
      at = decode_paste(at, out);
      if (in_paste_ && at == from) break;  // a tail that waits for more
      continue;
    }
    if (const std::size_t report = cursor_report_ ? cursor_report_length(std::string_view(pending_).substr(at)) : 0) {
      out.push_back(reply(std::string_view(pending_).substr(at), report).event);
      at += report;
      continue;
    }
    Parsed parsed = parse_with(own_, std::string_view(pending_).substr(at), awaiting_kitty_);
    if (parsed.kind == Parsed::Kind::PasteStart) {
      in_paste_ = true;
      paste_begun_ = false;
      at += parsed.length;
      continue;
    }
    if (parsed.kind == Parsed::Kind::Incomplete) {
      if (pending_.size() - at > kLongestSequence) at = pending_.size();
      break;
    }
    if (parsed.kind == Parsed::Kind::Event) out.push_back(std::move(parsed.event));
    at += parsed.length;
  }
  pending_.erase(0, at);
}

void TerminalInput::paste_piece(std::string_view text, bool more, std::vector<TerminalEvent>& out) {
  if (text.empty() && (more || !paste_begun_)) return;
  TerminalEvent e{TerminalEvent::Kind::Paste, PK::Other, 0, 0, std::string(text)};
  e.more = more;
  out.push_back(std::move(e));
  paste_begun_ = more;
}

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// Where the tail of `s` that may still become the end marker begins
// (s.size() when there is none).
std::size_t marker_tail(std::string_view s) {
  for (std::size_t tail = std::min(kPasteEnd.size() - 1, s.size()); tail > 0; --tail)
    if (kPasteEnd.substr(0, tail) == s.substr(s.size() - tail)) return s.size() - tail;
  return s.size();
}

// Where the tail of `s` that may still become the end marker or a UTF-8
// character begins: a lead byte with fewer continuation bytes after it
// than it needs.
std::size_t unfinished_tail(std::string_view s) {
  const std::size_t end = marker_tail(s);
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, end); ++back) {
    const auto c = static_cast<unsigned char>(s[end - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t needs = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    return needs > back ? end - back : end;
  }
  return end;
}

}  // namespace

// Pasted bytes from `at`, given as they come: up to the end marker, up to a
// Ctrl+C (then the key), or up to a tail that may still become the marker
// or a character. Returns where decoding stopped.
std::size_t TerminalInput::decode_paste(std::size_t at, std::vector<TerminalEvent>& out) {
  const std::string_view s(pending_);
  const std::size_t marker = s.find(kPasteEnd, at);
  const std::size_t stop = s.find('\x03', at);
  if (stop < marker) {
    paste_piece(s.substr(at, stop - at), true, out);
    out.push_back(control(1, 0x03, 0).event);
    return stop + 1;
  }
  if (marker != std::string_view::npos) {
    paste_piece(s.substr(at, marker - at), false, out);
    in_paste_ = false;
    return marker + kPasteEnd.size();
  }
  const std::size_t end = at + unfinished_tail(s.substr(at));
  paste_piece(s.substr(at, end - at), true, out);
  return end;
}

void TerminalInput::set_awaiting(bool answers, bool kitty, Clock::time_point now) {
  if (awaiting_ && !answers) last_byte_ = std::max(last_byte_, now);
  awaiting_ = answers;
  awaiting_kitty_ = kitty;
}

std::vector<TerminalEvent> TerminalInput::timeout(Clock::time_point now) {
  std::vector<TerminalEvent> out;
  if (pending_.empty() || now < last_byte_ + kSequenceTimeout) return out;
  if (in_paste_) {
    // A character that never came whole is pasted as it stands; what may
    // begin the end marker waits for the next byte, however late, so that
    // a slow link never turns the end of a paste into pasted text.
    const std::size_t keep = marker_tail(pending_);
    paste_piece(std::string_view(pending_).substr(0, keep), true, out);
    pending_.erase(0, keep);
    return out;
  }
  if (awaiting_ && pending_[0] == kEsc) return out;  // an answer, maybe
  if (pending_ == "\x1b") {
    out.push_back(press(1, PK::Escape, 0).event);
  } else if (pending_ == "\x1b\x1b") {
    out.push_back(press(1, PK::Escape, 0).event);
    out.push_back(press(1, PK::Escape, 0).event);
  } else if (pending_ == "\x1bO") {
    out.push_back(press(2, PK::O, kAlt).event);
  } else if (pending_ == "\x1b[") {
    out.push_back(press(2, PK::BracketLeft, kAlt).event);
  } else if (pending_.starts_with("\x1b_")) {  // no kitty answer after all: Alt+_, then keys
    out.push_back(alt_with(2, '_').event);
    pending_.erase(0, 2);
    awaiting_kitty_ = false;
    decode(out);
    return out;
  } else if (static_cast<unsigned char>(pending_[0]) >= 0x80) {  // no UTF-8 character after all
    for (char b : pending_) out.push_back(alt_with(1, static_cast<unsigned char>(b) & 0x7F).event);
  }
  pending_.clear();
  return out;
}

std::optional<Clock::time_point> TerminalInput::deadline() const {
  if (pending_.empty() || (in_paste_ && marker_tail(pending_) == 0)) return std::nullopt;
  if (!in_paste_ && awaiting_ && pending_[0] == kEsc) return std::nullopt;  // an answer, maybe
  return last_byte_ + kSequenceTimeout;
}

}  // namespace k4
