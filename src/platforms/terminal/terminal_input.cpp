#include "platforms/terminal/terminal_input.h"

#include <array>

#include "console/cp437.h"

namespace k4 {

namespace {

constexpr char kEsc = 0x1B;
// An incomplete sequence longer than this is garbage and is dropped.
constexpr std::size_t kLongestSequence = 4096;

// Modifier bits, as in xterm's parameter (parameter - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

enum class Named { Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, Centre, F };

// A key without a character, or a character; `none` is no key at all.
struct Parsed {
  enum class Kind { Incomplete, Key, None, PasteStart } kind = Kind::None;
  std::size_t length = 0;
  Key key;
};

Parsed incomplete() { return {Parsed::Kind::Incomplete, 0, Key()}; }
Parsed key_of(std::size_t length, Key key) { return {Parsed::Kind::Key, length, key}; }
Parsed nothing(std::size_t length) { return {Parsed::Kind::None, length, Key()}; }

int modifiers_from(int parameter) {
  if (parameter < 2) return 0;
  int bits = parameter - 1;
  if (bits & kMeta) bits |= kAlt;
  return bits & (kShift | kAlt | kCtrl);
}

// The key text of a named key with modifiers; empty when it is discarded.
Key named_key(Named name, int function, int mods) {
  if (name == Named::F) {
    if (function < 1 || function > 12) return Key();
    if (function <= 10) {
      const int base = (mods & kAlt) ? 103 : (mods & kCtrl) ? 93 : (mods & kShift) ? 83 : 58;
      return Key::extended(static_cast<std::uint8_t>(base + function));
    }
    const int base = (mods & kAlt) ? 139 : (mods & kCtrl) ? 137 : (mods & kShift) ? 135 : 133;
    return Key::extended(static_cast<std::uint8_t>(base + function - 11));
  }
  if (mods & kAlt) return Key();
  std::uint8_t plain = 0, ctrl = 0;
  switch (name) {
    case Named::Home: plain = 71, ctrl = 119; break;
    case Named::Up: plain = 72; break;
    case Named::PageUp: plain = 73, ctrl = 132; break;
    case Named::Left: plain = 75, ctrl = 115; break;
    case Named::Right: plain = 77, ctrl = 116; break;
    case Named::End: plain = 79, ctrl = 117; break;
    case Named::Down: plain = 80; break;
    case Named::PageDown: plain = 81, ctrl = 118; break;
    case Named::Insert: plain = 82; break;
    case Named::Delete: plain = 83; break;
    default: return Key();
  }
  if (mods & kCtrl) return ctrl ? Key::extended(ctrl) : Key();
  return Key::extended(plain);
}

// Alt with a character key, as terminals send it: Esc, then the character.
Key alt_key(unsigned char c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r) {
    const auto at = kRows[r].find(static_cast<char>(c));
    if (at != std::string_view::npos) return Key::extended(static_cast<std::uint8_t>(kFirst[r] + at));
  }
  if (c >= '1' && c <= '9') return Key::extended(static_cast<std::uint8_t>(120 + c - '1'));
  if (c == '0') return Key::extended(129);
  if (c == '-') return Key::extended(130);
  if (c == '=') return Key::extended(131);
  return Key();
}

// "CSI n ~" and rxvt's "CSI n ^" / "$" / "@": the key numbered n; nothing
// for a number no key has.
std::optional<Key> numbered_key(int n, int mods) {
  switch (n) {
    case 1: case 7: return named_key(Named::Home, 0, mods);
    case 2: return named_key(Named::Insert, 0, mods);
    case 3: return named_key(Named::Delete, 0, mods);
    case 4: case 8: return named_key(Named::End, 0, mods);
    case 5: return named_key(Named::PageUp, 0, mods);
    case 6: return named_key(Named::PageDown, 0, mods);
    default: break;
  }
  static constexpr std::array<std::pair<int, int>, 12> kFunction = {
      {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5}, {17, 6}, {18, 7}, {19, 8}, {20, 9}, {21, 10},
       {23, 11}, {24, 12}}};
  for (auto [code, f] : kFunction)
    if (code == n) return named_key(Named::F, f, mods);
  // F13-F20, which the Linux console and rxvt send for Shift+F3 to Shift+F10.
  static constexpr std::array<int, 8> kShifted = {25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < kShifted.size(); ++i)
    if (kShifted[i] == n) return named_key(Named::F, static_cast<int>(i) + 3, mods | kShift);
  return std::nullopt;
}

Parsed numbered(std::size_t length, int n, int mods) {
  const auto key = numbered_key(n, mods);
  return key ? key_of(length, *key) : nothing(length);
}

std::optional<Named> cursor_final(char c) {
  switch (c) {
    case 'A': return Named::Up;
    case 'B': return Named::Down;
    case 'C': return Named::Right;
    case 'D': return Named::Left;
    case 'H': return Named::Home;
    case 'F': return Named::End;
    case 'E': case 'G': return Named::Centre;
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

Parsed parse_csi(std::string_view s, std::size_t start, int mods) {
  const std::size_t from = start + 2;
  if (from >= s.size()) return incomplete();
  if (s[from] == '[') {  // Linux console F1-F5: Esc [ [ A-E
    if (from + 1 >= s.size()) return incomplete();
    const char c = s[from + 1];
    if (c >= 'A' && c <= 'E') return key_of(from + 2, named_key(Named::F, c - 'A' + 1, mods));
    return nothing(from + (c >= 0x20 && c < 0x7F ? 2 : 1));
  }
  const std::size_t end = find_final(s, from, true);
  if (end == std::string_view::npos) return incomplete();
  if (end == 0) {
    std::size_t stop = from;
    while (stop < s.size() && static_cast<unsigned char>(s[stop]) >= 0x20 &&
           static_cast<unsigned char>(s[stop]) <= 0x3F)
      ++stop;
    return nothing(stop);
  }
  const std::size_t length = end + 1;
  const std::string_view params = s.substr(from, end - from);
  if (!params.empty() && params[0] >= 0x3C && params[0] <= 0x3F) return nothing(length);
  const auto p = parameters(params);
  const int mod_parameter = p.size() >= 2 ? p[1] : 1;
  const char final = s[end];
  if (const auto name = cursor_final(final)) return key_of(length, named_key(*name, 0, mods | modifiers_from(mod_parameter)));
  switch (final) {
    case 'P': case 'Q': case 'R': case 'S':
      return key_of(length, named_key(Named::F, final - 'P' + 1, mods | modifiers_from(mod_parameter)));
    case 'Z':
      return key_of(length, mods & (kAlt | kCtrl) ? Key() : Key::extended(15));
    case '~':
      if (p[0] == 200 && p.size() == 1) return {Parsed::Kind::PasteStart, length, Key()};
      return numbered(length, p[0], mods | modifiers_from(mod_parameter));
    case '^': return numbered(length, p[0], mods | kCtrl);
    case '@': return numbered(length, p[0], mods | kCtrl | kShift);
    case '$': return numbered(length, p[0], mods | kShift);
    case 'a': return key_of(length, named_key(Named::Up, 0, mods | kShift));
    case 'b': return key_of(length, named_key(Named::Down, 0, mods | kShift));
    case 'c': return key_of(length, named_key(Named::Right, 0, mods | kShift));
    case 'd': return key_of(length, named_key(Named::Left, 0, mods | kShift));
    default: return nothing(length);
  }
}

// Esc O: the cursor keys in application mode, F1-F4, the keypad.
Parsed parse_ss3(std::string_view s, std::size_t start, int mods) {
  const std::size_t from = start + 2;
  if (from >= s.size()) return incomplete();
  const std::size_t end = find_final(s, from, false);
  if (end == std::string_view::npos) return incomplete();
  if (end == 0) return nothing(from);
  const std::size_t length = end + 1;
  const auto p = parameters(s.substr(from, end - from));
  mods |= modifiers_from(p.size() >= 2 ? p[1] : p[0]);
  const char final = s[end];
  if (const auto name = cursor_final(final)) return key_of(length, named_key(*name, 0, mods));
  if (final >= 'P' && final <= 'S') return key_of(length, named_key(Named::F, final - 'P' + 1, mods));
  if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl with the cursor keys
    static constexpr Named kNames[] = {Named::Up, Named::Down, Named::Right, Named::Left};
    return key_of(length, named_key(kNames[final - 'a'], 0, mods | kCtrl));
  }
  static constexpr std::string_view kKeypad = "*+,-./0123456789";  // Esc O j .. Esc O y
  char c = 0;
  if (final == 'M') c = 13;
  if (final == 'X') c = '=';
  if (final >= 'j' && final <= 'y') c = kKeypad[final - 'j'];
  if (c == 0) return nothing(length);
  return key_of(length, mods ? Key() : Key::character(static_cast<std::uint8_t>(c)));
}

// One UTF-8 character at s[start]: its code page 437 key, an empty key when
// the page lacks it, nothing for a malformed sequence.
Parsed parse_utf8(std::string_view s, std::size_t start) {
  const auto lead = static_cast<unsigned char>(s[start]);
  std::size_t size = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) size = 2, c = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) size = 3, c = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) size = 4, c = lead & 0x07;
  else return nothing(start + 1);
  for (std::size_t i = 1; i < size; ++i) {
    if (start + i >= s.size()) return incomplete();
    const auto b = static_cast<unsigned char>(s[start + i]);
    if ((b & 0xC0) != 0x80) return nothing(start + i);
    c = (c << 6) | (b & 0x3F);
  }
  const bool overlong = (size == 3 && c < 0x800) || (size == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nothing(start + size);
  const auto code = unicode_to_cp437(c);
  return key_of(start + size, code ? Key::character(*code) : Key());
}

// After an Esc at s[0] (Alt, or a sequence).
Parsed parse_escape(std::string_view s) {
  if (s.size() < 2) return incomplete();
  const auto c = static_cast<unsigned char>(s[1]);
  if (c == '[') return parse_csi(s, 0, 0);
  if (c == 'O') return parse_ss3(s, 0, 0);
  if (c == kEsc) {  // Esc Esc [ ...: Alt with a key that sends a sequence
    if (s.size() < 3) return incomplete();
    Parsed inner = s[2] == '[' ? parse_csi(s, 1, kAlt) : s[2] == 'O' ? parse_ss3(s, 1, kAlt) : Parsed{};
    if (s[2] == '[' || s[2] == 'O') return inner;
    return key_of(1, Key::character(27));
  }
  if (c >= 0x80) {
    Parsed inner = parse_utf8(s, 1);
    if (inner.kind == Parsed::Kind::Key) inner.key = Key();  // Alt with a character beyond ASCII
    return inner;
  }
  return key_of(2, alt_key(c));
}

Parsed parse(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == kEsc) return parse_escape(s);
  if (c == 0) return key_of(1, Key::extended(3));  // Ctrl+2 (Ctrl+@)
  if (c == 0x7F) return key_of(1, Key::character(kBackspace));
  if (c < 0x80) return key_of(1, Key::character(c));
  // A byte that begins no UTF-8 character is Alt with a key, sent the way
  // of terminals that set the eighth bit for Alt.
  const Parsed parsed = parse_utf8(s, 0);
  if (parsed.kind == Parsed::Kind::None) return key_of(1, alt_key(c & 0x7F));
  return parsed;
}

}  // namespace

std::vector<Key> TerminalInput::feed(std::string_view bytes, Clock::time_point now) {
  std::vector<Key> out = timeout(now);
  if (bytes.empty()) return out;
  pending_.append(bytes);
  last_byte_ = now;
  decode(out);
  return out;
}

void TerminalInput::decode(std::vector<Key>& out) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    if (in_paste_) {
      at = decode_paste(at, out);
      if (in_paste_) break;
      continue;
    }
    const Parsed parsed = parse(std::string_view(pending_).substr(at));
    if (parsed.kind == Parsed::Kind::PasteStart) {
      in_paste_ = true;
      paste_line_ends_ = RedirectedInput();
      at += parsed.length;
      continue;
    }
    if (parsed.kind == Parsed::Kind::Incomplete) {
      if (pending_.size() - at > kLongestSequence) at = pending_.size();
      break;
    }
    if (parsed.kind == Parsed::Kind::Key) out.push_back(parsed.key);
    at += parsed.length;
  }
  pending_.erase(0, at);
}

// Pasted bytes from `at` up to the end marker, as keys. Returns where
// decoding stopped: after the marker, or before a tail that may be the start
// of the marker or of a character still arriving.
std::size_t TerminalInput::decode_paste(std::size_t at, std::vector<Key>& out) {
  static constexpr std::string_view kPasteEnd = "\x1b[201~";
  const std::string_view s(pending_);
  const std::size_t marker = s.find(kPasteEnd, at);
  std::size_t end = marker == std::string_view::npos ? s.size() : marker;
  if (marker == std::string_view::npos) {
    // Hold back a possible beginning of the marker.
    for (std::size_t tail = std::min(kPasteEnd.size() - 1, s.size() - at); tail > 0; --tail)
      if (kPasteEnd.substr(0, tail) == s.substr(s.size() - tail)) {
        end = s.size() - tail;
        break;
      }
  }
  while (at < end) {
    const auto byte = static_cast<unsigned char>(s[at]);
    if (byte < 0x80) {
      // A NUL is no character that anybody types; it is left out.
      const auto key = paste_line_ends_.feed(byte);
      if (key && byte != 0) out.push_back(*key);
      ++at;
      continue;
    }
    const Parsed parsed = parse_utf8(s.substr(0, end), at);
    if (parsed.kind == Parsed::Kind::Incomplete) {
      if (marker == std::string_view::npos) return at;  // the rest is still coming
      ++at;
      continue;
    }
    paste_line_ends_.feed(0);  // a character ends any CR LF pair
    if (parsed.kind == Parsed::Kind::Key && !parsed.key.empty()) out.push_back(parsed.key);
    at = parsed.length;
  }
  if (marker == std::string_view::npos) return end;
  in_paste_ = false;
  return marker + kPasteEnd.size();
}

std::vector<Key> TerminalInput::timeout(Clock::time_point now) {
  std::vector<Key> out;
  if (in_paste_) return out;  // a paste waits for its end marker
  if (pending_.empty() || now < last_byte_ + kSequenceTimeout) return out;
  if (pending_ == "\x1b") {
    out.push_back(Key::character(27));
  } else if (pending_ == "\x1b\x1b") {
    out.push_back(Key::character(27));
    out.push_back(Key::character(27));
  } else if (pending_ == "\x1bO") {
    out.push_back(alt_key('o'));
  } else if (pending_ == "\x1b[") {
    out.push_back(Key());  // Alt+[
  } else if (static_cast<unsigned char>(pending_[0]) >= 0x80) {  // no UTF-8 character after all
    for (char b : pending_) out.push_back(alt_key(static_cast<unsigned char>(b) & 0x7F));
  }
  pending_.clear();
  return out;
}

std::optional<TerminalInput::Clock::time_point> TerminalInput::deadline() const {
  if (pending_.empty() || in_paste_) return std::nullopt;
  return last_byte_ + kSequenceTimeout;
}

}  // namespace k4
