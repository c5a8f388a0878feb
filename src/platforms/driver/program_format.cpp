#include "platforms/driver/program_format.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "console/convert.h"
#include "console/cp437.h"
#include "shell/line_editor.h"

namespace k4 {

void append_line_text(std::string& out, std::string_view codes) {
  for (const char byte : codes) {
    const auto code = static_cast<std::uint8_t>(byte);
    if (code == 0) {
      append_utf8(out, kNullSymbol);
    } else if (code >= 32 && code < 127) {
      out += byte;
    } else {
      append_utf8(out, cp437_to_unicode(code));
    }
  }
}

std::string program_text(const ProgramStore& store) {
  std::string out;
  for (int n = 0; n < ProgramStore::kSlots; ++n) {
    const std::string& text = store.slot(n);
    if (text.empty()) continue;
    out += std::to_string(n);
    out += ' ';
    append_line_text(out, text);
    out += '\n';
  }
  return out;
}

namespace {

bool is_utf8(std::string_view raw, bool cut) {
  for (std::size_t i = 0; i < raw.size();) {
    const Utf8Char u = decode_utf8(raw, i);
    if (u.status == Utf8Char::Status::Incomplete && cut) return true;
    if (u.status != Utf8Char::Status::Ok) return false;
    i += u.length;
  }
  return true;
}

bool has_high_byte(std::string_view raw) {
  for (const char c : raw)
    if (static_cast<std::uint8_t>(c) >= 0x80) return true;
  return false;
}

// The code a character of a UTF-8 line stands for.
std::optional<std::uint8_t> code_of(char32_t c) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  if (c == kNullSymbol) return std::uint8_t{0};
  return unicode_to_cp437(c);
}

}  // namespace

std::string line_codes(std::string_view raw, FileEncoding& encoding, std::vector<char32_t>& unknown,
                       bool cut) {
  if (encoding == FileEncoding::Undecided && has_high_byte(raw))
    encoding = is_utf8(raw, cut) ? FileEncoding::Utf8 : FileEncoding::Cp437;
  if (encoding != FileEncoding::Utf8 || !is_utf8(raw, cut)) return std::string(raw);
  std::string codes;
  for (std::size_t i = 0; i < raw.size();) {
    const Utf8Char u = decode_utf8(raw, i);
    i += u.length;
    if (u.status != Utf8Char::Status::Ok) continue;  // broken off at a cut
    if (const auto code = code_of(u.c)) {
      codes += static_cast<char>(*code);
    } else {
      unknown.push_back(u.c);
    }
  }
  return codes;
}

bool read_as_cp437(std::string_view raw, FileEncoding encoding, bool cut) {
  return has_high_byte(raw) && (encoding != FileEncoding::Utf8 || !is_utf8(raw, cut));
}

namespace {

// Keys and left-out codes of the cheapest way to type a suffix; fewer
// left-out codes first, then fewer keys.
struct Cost {
  std::size_t dropped = 0;
  std::size_t keys = 0;
  bool operator<(const Cost& o) const { return dropped != o.dropped ? dropped < o.dropped : keys < o.keys; }
};

enum class Take : std::uint8_t { Pair, Single, Drop };

bool alone_is_a_key(std::uint8_t code) { return code != kEnter && code != kBackspace; }

// The cheapest typing of codes, worked out from the end: cost[i] is that
// of codes[i..], take[i] how it begins.
struct Typing {
  std::vector<Cost> cost;
  std::vector<Take> take;

  explicit Typing(std::string_view codes) : cost(codes.size() + 1), take(codes.size()) {
    for (std::size_t i = codes.size(); i-- > 0;) {
      const auto code = static_cast<std::uint8_t>(codes[i]);
      Cost best{std::numeric_limits<std::size_t>::max(), 0};
      if (code == 0 && i + 1 < codes.size()) {
        best = {cost[i + 2].dropped, cost[i + 2].keys + 1};
        take[i] = Take::Pair;
      }
      if (alone_is_a_key(code)) {
        const Cost single{cost[i + 1].dropped, cost[i + 1].keys + 1};
        if (single < best) best = single, take[i] = Take::Single;
      } else if (best.dropped == std::numeric_limits<std::size_t>::max()) {
        best = {cost[i + 1].dropped + 1, cost[i + 1].keys};
        take[i] = Take::Drop;
      }
      cost[i] = best;
    }
  }

  // Appends the keys of codes[from..].
  void keys(std::string_view codes, std::size_t from, std::vector<Key>& out) const {
    for (std::size_t i = from; i < codes.size();) {
      const auto code = static_cast<std::uint8_t>(codes[i]);
      switch (take[i]) {
        case Take::Pair:
          out.push_back(Key::extended(static_cast<std::uint8_t>(codes[i + 1])));
          i += 2;
          break;
        case Take::Single:
          out.push_back(Key::character(code));
          ++i;
          break;
        case Take::Drop:
          ++i;
          break;
      }
    }
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The slot a typed line number stands for, as line entry reads it, or -1
// when it is above the store.
int slot_of(std::string_view number_and_separator) {
  const float n = to_single(numeric_value(lower_case(number_and_separator)));
  if (!(n <= ProgramStore::kRunEnd)) return -1;
  return static_cast<int>(to_whole(n));
}

// Where line entry finds the separator: the first character within the
// first six that is not a digit. npos for a line of digits only (up to
// six) and for six digits or more with text after them.
std::size_t separator_of(std::string_view codes) {
  for (std::size_t p = 0; p < 6 && p < codes.size(); ++p)
    if (!is_digit(codes[p])) return p;
  return std::string_view::npos;
}

// What line entry does with the line the keys type.
void classify(std::string_view typed, LinePlan& plan) {
  if (typed.empty() || !is_digit(typed[0])) return;
  const std::size_t sep = separator_of(typed);
  if (sep == std::string_view::npos) {
    if (typed.size() > 6) {
      plan.kind = LinePlan::Kind::NumberTooLong;
      return;
    }
    plan.slot = slot_of(typed);
    plan.kind = plan.slot < 0 ? LinePlan::Kind::NumberTooBig : LinePlan::Kind::Delete;
    return;
  }
  plan.slot = slot_of(typed.substr(0, sep + 1));
  if (plan.slot < 0) {
    plan.kind = LinePlan::Kind::NumberTooBig;
  } else {
    plan.kind = typed.size() > sep + 1 ? LinePlan::Kind::Store : LinePlan::Kind::Delete;
  }
}

std::string typed_text(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys) text += key.text();
  return text;
}

}  // namespace

LinePlan plan_line(std::string_view codes) {
  LinePlan plan;
  const std::size_t sep = codes.empty() || !is_digit(codes[0]) ? std::string_view::npos : separator_of(codes);
  if (sep == std::string_view::npos) {
    const Typing typing(codes);
    typing.keys(codes, 0, plan.keys);
    plan.untypable = typing.cost[0].dropped;
  } else {
    // Line entry drops the separator, whatever it is, so it may be typed
    // as code 0 paired with the text's first code: the way to store a text
    // that begins with code 8 or 13, and a key fewer for a full line.
    const std::string_view text = codes.substr(sep + 1);
    const Typing typing(text);
    const Cost as_is{typing.cost[0].dropped, sep + 1 + typing.cost[0].keys};
    const Cost paired = text.empty() ? as_is : Cost{typing.cost[1].dropped, sep + 1 + typing.cost[1].keys};
    const bool pair = paired.dropped < as_is.dropped ||
                      (paired.dropped == as_is.dropped &&
                       as_is.keys > std::size_t(LineEditor::kMaxLineKeys) && paired.keys < as_is.keys);
    for (std::size_t i = 0; i < sep; ++i) plan.keys.push_back(Key::character(codes[i]));
    if (pair) {
      plan.keys.push_back(Key::extended(static_cast<std::uint8_t>(text[0])));
      typing.keys(text, 1, plan.keys);
      plan.untypable = paired.dropped;
    } else {
      const auto separator = static_cast<std::uint8_t>(codes[sep]);
      plan.keys.push_back(Key::character(alone_is_a_key(separator) ? separator : ' '));
      typing.keys(text, 0, plan.keys);
      plan.untypable = as_is.dropped;
    }
  }
  plan.keys_needed = plan.keys.size();
  if (plan.keys.size() > std::size_t(LineEditor::kMaxLineKeys)) {
    plan.keys.resize(LineEditor::kMaxLineKeys);
    plan.cut = true;
  }
  classify(typed_text(plan.keys), plan);
  return plan;
}

std::string describe_character(char32_t c) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  std::string out = name;
  // Control characters, marks that join others and invisible ones are
  // named only.
  if (c >= 0xA0 && !(c >= 0x300 && c < 0x370) && !(c >= 0x200B && c <= 0x200F) && c != 0xFEFF &&
      !(c >= 0xD800 && c <= 0xDFFF)) {
    out += " \"";
    append_utf8(out, c);
    out += '"';
  }
  return out;
}

}  // namespace k4
