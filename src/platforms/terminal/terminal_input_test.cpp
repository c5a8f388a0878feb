#include "platforms/terminal/terminal_input.h"

#include "platforms/terminal/terminal_caps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace k4 {
namespace {

using std::chrono::milliseconds;

// The cast keeps codes above 127 as single bytes, so ch(130) is what é is expected to become in
// code page 437.
Key ch(int code) { return Key::character(static_cast<std::uint8_t>(code)); }
Key ext(int code) { return Key::extended(static_cast<std::uint8_t>(code)); }
// An empty key still counts as an entry: show prints it as "[]", so a key press without a code is
// told apart from bytes that gave no event, which add nothing.
const Key kGone;  // went down, gives no key text

// Turns keys into text so that a failed comparison prints readable codes. The brackets keep
// neighbours apart: ch(1) then ch(3) is "[1][3]", while ch(13) is "[13]".
std::string show(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    out += "[";
    // Reading through unsigned char makes byte 130 print as 130, not as a negative number where
    // char is signed. In a key text longer than one byte a comma follows each byte, so bytes 1 and
    // 30 cannot look like 130.
    for (unsigned char c : k.text()) out += std::to_string(c) + (k.size() > 1 ? "," : "");
    out += "]";
  }
  return out;
}

// Bytes arriving at once, then the sequence timeout, yield these keys.
struct Case {
  // Printed when the case fails, as both table-driven tests share one loop body for all cases.
  const char* name;
  // A std::string and not a char pointer, because some cases contain NUL bytes. Those must give
  // their length, as the paste with a NUL does: 6 bytes of start marker, 3 of content and 6 of end
  // marker make 15.
  std::string bytes;
  std::vector<Key> keys;
};

// The keys events give: a key's text through the shared key table, a
// paste typed in as the driver types one (its pieces one text, a CR LF cut
// between two of them one Enter).
struct Typist {
  RedirectedInput paste;
  bool paste_goes_on = false;

  std::vector<Key> keys_of(const std::vector<TerminalEvent>& events) {
    std::vector<Key> keys;
    for (const TerminalEvent& e : events) {
      if (e.kind == TerminalEvent::Kind::Reply || e.kind == TerminalEvent::Kind::ModeReport ||
          e.kind == TerminalEvent::Kind::KeyboardFlags || e.kind == TerminalEvent::Kind::Release)
        continue;
      if (e.kind != TerminalEvent::Kind::Paste) {
        keys.push_back(key_of(e));
        continue;
      }
      if (!paste_goes_on) paste = RedirectedInput();
      paste_goes_on = e.more;
      for (unsigned char c : paste_bytes(e.paste))
        if (const auto key = paste.feed(c)) keys.push_back(*key);
    }
    return keys;
  }
};

std::vector<Key> keys_of(const std::vector<TerminalEvent>& events) { return Typist().keys_of(events); }

std::vector<Key> decode_all(TerminalInput& input, const std::string& bytes, Clock::time_point t,
                            Typist&& typist = Typist()) {
  std::vector<Key> keys = typist.keys_of(input.feed(bytes, t));
  for (const Key& k : typist.keys_of(input.timeout(t + TerminalInput::kSequenceTimeout))) keys.push_back(k);
  return keys;
}

// `bytes` in two reads 5 ms apart, cut at `cut`, then settled.
std::vector<Key> decode_cut(TerminalInput& input, const std::string& bytes, std::size_t cut) {
  const Clock::time_point t{};
  Typist typist;
  std::vector<Key> keys = typist.keys_of(input.feed(bytes.substr(0, cut), t));
  for (const Key& k : decode_all(input, bytes.substr(cut), t + milliseconds(5), std::move(typist))) keys.push_back(k);
  return keys;
}

const std::vector<Case> kCases = {
    {"printable", "aZ ~", {ch('a'), ch('Z'), ch(' '), ch('~')}},
    {"enter and ctrl+enter", "\r\n", {ch(13), ch(10)}},
    {"backspace as del and as ctrl+h", "\x7f\b", {ch(8), ch(8)}},
    {"tab", "\t", {ch(9)}},
    {"ctrl letters are 1-26, ctrl+c included", "\x01\x03\x1a\x13\x11\x1c", {ch(1), ch(3), ch(26), ch(19), ch(17), ch(28)}},
    {"ctrl+2 sends nul", std::string(1, '\0'), {ext(3)}},
    {"utf-8 in code page 437", "\xc3\xa9\xe2\x96\x91\xcf\x80", {ch(130), ch(176), ch(227)}},
    {"utf-8 outside code page 437 is discarded", "\xe2\x82\xac" "a", {kGone, ch('a')}},
    // Bytes that make no UTF-8 character (a surrogate, an overlong form, a
    // lead without its continuation) are Alt and the key of their low 7 bits.
    {"alt with the eighth bit set", "\xe1\xb1\xc1\xff\xc3(\xed\xa0\x80x\xe1\xb1",
     {ext(30), ext(120), ext(30), kGone, ext(46), ch('('), ext(50), ch(' '), ext(121), ch('x'), ext(30), ext(120)}},
    {"lone esc after the timeout", "\x1b", {ch(27)}},
    {"two escs", "\x1b\x1b", {ch(27), ch(27)}},
    {"cursor keys, normal and application", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD", {ext(72), ext(80), ext(77), ext(75), ext(72), ext(75)}},
    {"home and end, every form", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {ext(71), ext(79), ext(71), ext(79), ext(71), ext(79), ext(71), ext(79)}},
    {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
    {"shift with cursor keys is the plain key", "\x1b[1;2A\x1b[1;2H", {ext(72), ext(71)}},
    {"ctrl with cursor keys", "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~", {ext(115), ext(116), ext(117), ext(118), ext(119), ext(132)}},
    {"rxvt ctrl arrows", "\x1bOd\x1bOc\x1b[7^", {ext(115), ext(116), ext(119)}},
    {"discarded: ctrl+up/down, alt+cursor, centre key", "\x1b[1;5A\x1b[1;5B\x1b[1;3C\x1b[E\x1b[G\x1b\x1b[D", {kGone, kGone, kGone, kGone, kGone, kGone}},
    {"f1-f4, ss3 and csi", "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[11~\x1b[14~", {ext(59), ext(60), ext(61), ext(62), ext(59), ext(62)}},
    {"f5-f12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {ext(63), ext(64), ext(68), ext(133), ext(134)}},
    {"linux console f1-f5", "\x1b[[A\x1b[[E", {ext(59), ext(63)}},
    {"shift, ctrl, alt with f-keys (xterm)", "\x1b[1;2P\x1b[1;5Q\x1b[1;3R\x1b[15;2~\x1b[21;5~\x1b[21;3~", {ext(84), ext(95), ext(106), ext(88), ext(103), ext(113)}},
    {"shift, ctrl, alt with f11 and f12", "\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~", {ext(135), ext(136), ext(137), ext(138), ext(139), ext(140)}},
    {"shifted f-keys as f13-f20 (linux console, vt220)", "\x1b[25~\x1b[34~", {ext(86), ext(93)}},
    {"alt f-key as esc prefix", "\x1b\x1bOP", {ext(104)}},
    {"shift+tab", "\x1b[Z", {ext(15)}},
    {"alt+letters by keyboard row", "\x1bq\x1bp\x1b" "a\x1bL\x1bz\x1bm", {ext(16), ext(25), ext(30), ext(38), ext(44), ext(50)}},
    {"alt+digits, minus, equals", "\x1b" "1\x1b" "9\x1b" "0\x1b-\x1b=", {ext(120), ext(128), ext(129), ext(130), ext(131)}},
    {"alt+o told from ss3 by the timeout", "\x1bO", {ext(24)}},
    {"alt with other keys is discarded", "\x1b\r\x1b\x7f\x1b;", {kGone, kGone, kGone}},
    {"unknown sequences vanish whole", "\x1b[?1;2c\x1b[99~\x1b[201~x\x1b[1;5u\x1bO5z", {ch('x')}},
    {"mouse reports (the wheel, buttons) vanish", "\x1b[<64;10;5M\x1b[<65;1;1M\x1b[<0;3;4mq", {ch('q')}},
    {"answers about modes are no keys", "\x1b[?1007;0$y\x1b[?0u\x1b[?1;2$yz", {ch('z')}},
    {"a paste is typed in, line ends as in a file", "\x1b[200~a\r\nb\nc\r\x1b[201~d", {ch('a'), ch(13), ch('b'), ch(13), ch('c'), ch(13), ch('d')}},
    {"nothing in a paste starts a sequence", "\x1b[200~\x1b[A\x7f\xc3\xa9\x1b[201~\x1b[A", {ch(27), ch('['), ch('A'), ch(127), ch(130), ext(72)}},
    {"a nul in a paste is left out", std::string("\x1b[200~a\0b\x1b[201~", 15), {ch('a'), ch('b')}},
    {"an lf after a character in a paste is enter", "\x1b[200~\r\xc3\xa9\n\x1b[201~", {ch(13), ch(130), ch(13)}},
    {"a paste that never ends is typed, keys after it too", "\x1b[200~\xe2\x96\x91" "10\x1b[A", {ch(176), ch('1'), ch('0'), ch(27), ch('['), ch('A')}},
    {"ctrl+c in a paste is the key", "\x1b[200~a\x03\r\n\x1b[201~\x03", {ch('a'), ch(3), ch(13), ch(3)}},
    {"a sequence cut short by a control byte", "\x1b[1;\ry", {ch(13), ch('y')}},
    {"keypad in application mode", "\x1bOM\x1bOp\x1bOy\x1bOk", {ch(13), ch('0'), ch('9'), ch('+')}},
    // The progressive keyboard protocol, as kitty sends it with every flag
    // k4 asks for (each press followed by its release).
    {"protocol: a letter, with shift (text given)", "\x1b[97;;97u\x1b[97;1:3u\x1b[57441u\x1b[97:65;2;65u\x1b[57441;2:3u", {ch('a'), kGone, ch('A')}},
    {"protocol: text from the key where none is given", "\x1b[97u\x1b[49:33;2u\x1b[32u", {ch('a'), ch('!'), ch(' ')}},
    {"protocol: ctrl+enter is 10, enter 13", "\x1b[57442u\x1b[13;5u\x1b[57442;5:3u\x1b[13;1:3u\x1b[13u\x1b[13;1:3u", {kGone, ch(10), ch(13)}},
    {"protocol: keypad with num lock", "\x1b[57400;129;49u\x1b[57404;129;53u\x1b[57414;129u\x1b[57413;129;43u\x1b[57409;129;46u", {ch('1'), ch('5'), ch(13), ch('+'), ch('.')}},
    {"protocol: keypad without num lock; its centre key gives nothing", "\x1b[57424u\x1b[57419u\x1b[57427u\x1b[1E", {ext(79), ext(72), kGone, kGone}},
    {"protocol: legacy forms with event types", "\x1b[1;129P\x1b[1;129:3P\x1b[1;129R\x1b[1;129A\x1b[1;129:2A\x1b[1;129:3A\x1b[3;129~", {ext(59), ext(61), ext(72), ext(72), ext(83)}},
    {"protocol: esc, backspace, tab, shift+tab", "\x1b[27;129u\x1b[127;129u\x1b[9;129u\x1b[9;130u", {ch(27), ch(8), ch(9), ext(15)}},
    {"protocol: ctrl and alt with letters", "\x1b[99;133u\x1b[120;131u\x1b[97;7u", {ch(3), ext(45), ext(30)}},
    {"protocol: letters by the layout, others by their place", "\x1b[113:81:97;3u\x1b[38:49:49;3u\x1b[233::50;;233u", {ext(16), ext(120), ch(130)}},
    {"protocol: modifier keys and locks go down, type nothing", "\x1b[57441u\x1b[57442u\x1b[57443u\x1b[57449u\x1b[57360u\x1b[57358u", {kGone, kGone, kGone, kGone, kGone, kGone}},
    {"modifyOtherKeys", "\x1b[27;5;13~\x1b[27;2;13~\x1b[27;3;97~\x1b[27;5;9~", {ch(10), ch(13), ext(30), kGone}},
};

// The terminal's answers come out whole as replies, cut anywhere and
// however late, and never as keys; the keys around them are kept.
TEST(TerminalInput, RepliesAreNeverKeys) {
  const std::string kitty = "\x1b_Gi=31;OK\x1b\\";
  const std::string replies[] = {kitty, "\x1b[?2;0;480;312S", "\x1b[6;18;9t", "\x1b[4;396;639t", "\x1b[?62;c"};
  std::string stream = "ab";
  for (const std::string& r : replies) stream += r + "x";
  stream += "\x1b[A";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    TerminalInput input;
    const Clock::time_point t{};
    input.set_awaiting(true, true, t);
    std::vector<TerminalEvent> events = input.feed(stream.substr(0, cut), t);
    // The rest comes long after: a slow link.
    for (auto& e : input.feed(stream.substr(cut), t + std::chrono::milliseconds(5))) events.push_back(std::move(e));
    std::vector<std::string> got;
    for (const TerminalEvent& e : events)
      if (e.kind == TerminalEvent::Kind::Reply) got.push_back(e.paste);
    EXPECT_EQ(got, std::vector<std::string>(std::begin(replies), std::end(replies)));
    EXPECT_EQ(show(keys_of(events)), show({ch('a'), ch('b'), ch('x'), ch('x'), ch('x'), ch('x'), ch('x'), ext(72)}));
  }
  // Alt+_ alone is a key of no code, not a reply: at once where no kitty
  // answer is awaited, else once nothing is.
  TerminalInput input;
  const auto at_once = input.feed("\x1b_", Clock::time_point{});
  ASSERT_EQ(at_once.size(), 1u);
  EXPECT_EQ(at_once[0].kind, TerminalEvent::Kind::Press);
  input.set_awaiting(true, true, Clock::time_point{});
  EXPECT_TRUE(input.feed("\x1b_", Clock::time_point{}).empty());
  EXPECT_TRUE(input.timeout(Clock::time_point{} + milliseconds(500)).empty()) << "an answer may follow";
  input.set_awaiting(false, false, Clock::time_point{} + milliseconds(500));
  const auto settled = input.timeout(Clock::time_point{} + milliseconds(500) + TerminalInput::kSequenceTimeout);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].kind, TerminalEvent::Kind::Press);
}

std::vector<Key> typed(std::string_view text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(ch(static_cast<unsigned char>(c)));
  return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// While answers are awaited, the bytes of an answer or of a key may come
// far apart (a slow serial line): each comes out whole, an answer as an
// answer and a key as the key, and a line typed after them is kept as
// typed. Alt+_ followed by keys in one write is Alt+_ and the keys,
// whether or not a kitty answer is awaited.
TEST(TerminalInput, SlowBytesWhileAnswersAreAwaited) {
  const std::string startup = "\x1b[?1007;0$y\x1b[?0u\x1b_Gi=31;OK\x1b\\\x1b[6;18;9t\x1b[?62;c";
  struct SlowCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
    int answers;  // replies and reports
  };
  const SlowCase cases[] = {
      {"the start-up answers, then a line", startup + "10 print \"ab\"\r", typed("10 print \"ab\"\r"), 5},
      {"a line between the answers", "\x1b[?1007;2$y12\x1b[?62;4;22c3\r", typed("123\r"), 2},
      {"f1 and up", "\x1bOP\x1b[A", {ext(59), ext(72)}, 0},
      {"esc, then an answer", "\x1b\x1b[?62;c", {ch(27)}, 1},
      {"alt+o, then an answer", "\x1bO\x1b[?62;c", {ext(24)}, 1},
      {"esc, then the kitty answer", "\x1b\x1b_Gi=31;OK\x1b\\", {ch(27)}, 1},
      {"alt+_, then lines", "\x1b_10 print \"a\"\r20 print \"b\"\r",
       std::vector<Key>{kGone} + typed("10 print \"a\"\r20 print \"b\"\r"), 0},
      {"alt+_ G, then keys and an esc", "\x1b_Gx\x1bq", std::vector<Key>{kGone} + typed("Gx") + std::vector<Key>{ext(16)}, 0},
  };
  for (const SlowCase& c : cases) {
    for (const milliseconds gap : {milliseconds(0), milliseconds(50), milliseconds(200)}) {
      for (const bool kitty : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << gap.count() << " ms apart, kitty " << kitty);
        if (!kitty && c.bytes.find("\x1b_G") != std::string::npos && c.answers > 0) continue;
        TerminalInput input;
        Clock::time_point t{};
        input.set_awaiting(true, kitty, t);
        std::vector<TerminalEvent> events;
        const auto take = [&](std::vector<TerminalEvent> more) {
          for (auto& e : more) events.push_back(std::move(e));
        };
        if (gap == milliseconds(0)) {
          take(input.feed(c.bytes, t));
        } else {
          for (char b : c.bytes) {
            take(input.timeout(t));
            take(input.feed(std::string_view(&b, 1), t));
            t += gap;
          }
        }
        input.set_awaiting(false, false, t);
        take(input.timeout(t + TerminalInput::kSequenceTimeout));
        int answers = 0;
        for (const TerminalEvent& e : events)
          answers += e.kind == TerminalEvent::Kind::Reply || e.kind == TerminalEvent::Kind::ModeReport ||
                     e.kind == TerminalEvent::Kind::KeyboardFlags;
        EXPECT_EQ(show(keys_of(events)), show(c.keys));
        EXPECT_EQ(answers, c.answers);
      }
    }
  }
}

TEST(TerminalInput, DecodesByteSequencesIntoKeys) {
  for (const Case& c : kCases) {
    TerminalInput input;
    EXPECT_EQ(show(decode_all(input, c.bytes, Clock::time_point{})), show(c.keys)) << c.name;
  }
}

// Every way of cutting the bytes into two reads gives the same keys.
TEST(TerminalInput, SplitReadsGiveTheSameKeys) {
  for (const Case& c : kCases) {
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      TerminalInput input;
      EXPECT_EQ(show(decode_cut(input, c.bytes, cut)), show(c.keys)) << c.name << " cut at " << cut;
    }
  }
}

// What a terminal sends for a key and what the shared key table gives for
// the same physical key: the same key text, side by side.
TEST(TerminalInput, SequencesGiveWhatTheKeyTableGivesForTheKey) {
  using PK = PhysicalKey;
  struct Row {
    const char* bytes;
    PK key;
    Modifiers mods;
    // The character handed to key_text along with the key, 0 where the key is looked up without
    // one.
    char32_t produced;
  };
  const Row rows[] = {
      {"\x1b ", PK::Space, kAlt, U' '},      {"\x1b" "a", PK::A, kAlt, U'a'},
      {"\x1b" "5", PK::Digit5, kAlt, U'5'},   {"\x1b-", PK::Minus, kAlt, U'-'},
      {"\x01", PK::A, kCtrl, 0},              {"\x1c", PK::Backslash, kCtrl, 0},
      {"\x1e", PK::Digit6, kCtrl, 0},         {"\x1f", PK::Minus, kCtrl, 0},
      {"", PK::Digit2, kCtrl, 0},  // "" stands for the NUL byte
      {"\x7f", PK::Backspace, 0, 0},          {"\t", PK::Tab, 0, 0},
      {"\x1b[Z", PK::Tab, kShift, 0},         {"\r", PK::Enter, 0, 0},
      {"\x1b[A", PK::Up, 0, 0},               {"\x1b[1;5A", PK::Up, kCtrl, 0},
      {"\x1b[1;3D", PK::Left, kAlt, 0},       {"\x1b[1;5H", PK::Home, kCtrl, 0},
      {"\x1b[3~", PK::Delete, 0, 0},          {"\x1b[3;5~", PK::Delete, kCtrl, 0},
      {"\x1b[5;5~", PK::PageUp, kCtrl, 0},    {"\x1bOP", PK::F1, 0, 0},
      {"\x1b[1;2P", PK::F1, kShift, 0},       {"\x1b[15;5~", PK::F5, kCtrl, 0},
      {"\x1b[24;3~", PK::F12, kAlt, 0},       {"\x1bOp", PK::Numpad0, kNumLock, U'0'},
      {"\x1bOk", PK::NumpadAdd, 0, U'+'},     {"\x1bOM", PK::NumpadEnter, 0, 0},
      {"\x1b\x1b[A", PK::Up, kAlt, 0},       {"\x1b\r", PK::Enter, kAlt, 0},
  };
  for (const Row& row : rows) {
    TerminalInput input;
    // A C string cannot show a leading NUL, so an empty one is replaced by a string of one zero
    // byte.
    const std::string bytes = row.bytes[0] ? row.bytes : std::string(1, '\0');
    const std::vector<Key> got = decode_all(input, bytes, Clock::time_point{});
    ASSERT_EQ(got.size(), 1u) << show(got);
    // key_text returns nothing for a combination without a code, whereas the decoder gives an
    // empty key; value_or makes the two comparable. For "\x1b[1;5A", ctrl with Up, both sides read
    // "[]".
    EXPECT_EQ(show(got), show({key_text(row.key, row.mods, row.produced).value_or(Key())}))
        << code_name(row.key) << " with " << row.mods;
  }
}

// The terminal's answers about its modes come out as reports, in order,
// among the keys; malformed ones are nothing.
TEST(TerminalInput, AnswersAboutModesAreReported) {
  TerminalInput input;
  // "\x1b[?7$y" lacks its state and gives no event. A missing number elsewhere reads as 0:
  // "\x1b[?u" reports flags 0 and "\x1b[?;1$y" reports mode 0 in state 1.
  const auto events = input.feed("\x1b[?1007;2$ya\x1b[?1007;0$y\x1b[?5u\x1b[?u\x1b[?7$y\x1b[?;1$y", Clock::time_point{});
  using K = TerminalEvent::Kind;
  std::vector<std::tuple<K, int, int>> got;
  // Only kind, number and value are kept, so the typed 'a' shows up as Character with two zeros;
  // its place in the list proves the order.
  for (const TerminalEvent& e : events) got.emplace_back(e.kind, e.number, e.value);
  const std::vector<std::tuple<K, int, int>> want = {{K::ModeReport, 1007, 2}, {K::Character, 0, 0},
                                                     {K::ModeReport, 1007, 0}, {K::KeyboardFlags, 0, 5},
                                                     {K::KeyboardFlags, 0, 0}, {K::ModeReport, 0, 1}};
  EXPECT_EQ(got, want);
}

// A paste comes out as it arrives, never a character cut in two, nor the
// end marker; a character cut short is given by the timeout when nothing
// follows (a paste whose end never comes), while a beginning of the end
// marker waits for the next byte, however late.
TEST(TerminalInput, APasteComesOutInPiecesAsItArrives) {
  struct Read {
    const char* bytes;
    std::vector<std::pair<std::string, bool>> pieces;  // text, more
  };
  const std::vector<Read> reads = {
      {"x\x1b[200~ab", {{"ab", true}}},
      {"c\xe2\x96", {{"c", true}}},
      {"\x91\x1b[20", {{"\xe2\x96\x91", true}}},
      {"1", {}},
      {"~\x1b[200~", {{"", false}}},
      {"\xc3", {}},
  };
  TerminalInput input;
  Clock::time_point t{};
  for (const Read& read : reads) {
    SCOPED_TRACE(read.bytes);
    std::vector<std::pair<std::string, bool>> pieces;
    for (const TerminalEvent& e : input.feed(read.bytes, t))
      if (e.kind == TerminalEvent::Kind::Paste) pieces.emplace_back(e.paste, e.more);
    EXPECT_EQ(pieces, read.pieces);
    t += milliseconds(1);
  }
  ASSERT_TRUE(input.deadline().has_value()) << "a character cut short waits for the timeout";
  const auto late = input.timeout(*input.deadline());
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].paste, "\xc3");
  EXPECT_TRUE(late[0].more);
  EXPECT_FALSE(input.deadline().has_value());

  EXPECT_TRUE(input.feed("a\x1b[2", t).size() == 1);
  EXPECT_FALSE(input.deadline().has_value()) << "the marker's beginning sets no deadline";
  EXPECT_TRUE(input.timeout(t + std::chrono::seconds(5)).empty());
  std::vector<TerminalEvent> end = input.feed("01~x", t + std::chrono::seconds(5));
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0].kind, TerminalEvent::Kind::Paste);
  EXPECT_FALSE(end[0].more) << "the paste ended";
  EXPECT_EQ(end[1].kind, TerminalEvent::Kind::Character);
}

// The terminal's own key strings, as terminfo names them, come before
// xterm's sequences: st's (read from its entry) give every key named, and
// a terminal whose Delete is "Esc [ P" (st out of keypad mode; F1 to
// xterm) and Insert "Esc [ 4 h" (nothing to xterm) gives Delete and
// Insert, with Alt too, while the sequences it does not name stay xterm's.
TEST(TerminalInput, TheTerminalsOwnKeyStringsComeFirst) {
  using PK = PhysicalKey;
  std::string refusal;
  const auto st = read_terminal_caps({"st-256color", std::nullopt, "UTF-8"}, refusal);
  ASSERT_TRUE(st.has_value()) << refusal;
  const std::pair<const char*, PK> named[] = {
      {"kdch1", PK::Delete}, {"kich1", PK::Insert}, {"khome", PK::Home}, {"kend", PK::End},
      {"kpp", PK::PageUp},   {"knp", PK::PageDown}, {"kcuu1", PK::Up},   {"kcud1", PK::Down},
      {"kcub1", PK::Left},   {"kcuf1", PK::Right},  {"kf1", PK::F1},     {"kf12", PK::F12}};
  for (const auto& [name, key] : named) {
    SCOPED_TRACE(name);
    const auto found = std::find_if(st->key_strings.begin(), st->key_strings.end(),
                                    [&](const auto& k) { return k.first == name; });
    ASSERT_NE(found, st->key_strings.end());
    TerminalInput input(terminfo_keys(st->key_strings));
    EXPECT_EQ(show(decode_all(input, found->second, Clock::time_point{})),
              show({key_text(key, 0, 0).value_or(Key())}));
  }
  EXPECT_FALSE(st->keypad_on.empty()) << "smkx";
  EXPECT_FALSE(st->keypad_off.empty()) << "rmkx";

  const KeyStrings own = terminfo_keys({{"kdch1", "\x1b[P"}, {"kich1", "\x1b[4h"}, {"kbs", "\x7f"}, {"kf2", "\x7f"}});
  ASSERT_EQ(own.size(), 2u) << "a lone control byte is no key string";
  const Case cases[] = {
      {"delete and insert", "\x1b[P\x1b[4h", {ext(83), ext(82)}},
      {"alt with them", "\x1b\x1b[P\x1b\x1b[4h", {kGone, kGone}},
      {"cut anywhere, and xterm's own around them", "\x1b[A\x1b[3~\x1b[1;2P\x1bOP\x7f", {ext(72), ext(83), ext(84), ext(59), ch(8)}},
  };
  for (const Case& c : cases)
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      TerminalInput input(own);
      EXPECT_EQ(show(decode_cut(input, c.bytes, cut)), show(c.keys)) << c.name << " cut at " << cut;
    }
}

TEST(TerminalInput, LoneEscWaitsForTheTimeoutAndIsNeverLost) {
  TerminalInput input;
  const Clock::time_point t{};
  EXPECT_TRUE(input.feed("\x1b", t).empty());
  ASSERT_TRUE(input.deadline().has_value());
  // The deadline counts from the arrival of the last byte, here `t`.
  EXPECT_EQ(*input.deadline(), t + TerminalInput::kSequenceTimeout);
  // Asking too early must also leave the Esc waiting, as the next feed still delivers it. That
  // feed comes at 500 ms without a timeout() call in between, so feed itself has to settle an
  // expired Esc before it reads new bytes.
  EXPECT_TRUE(input.timeout(t + milliseconds(10)).empty());
  // A key typed well after the Esc is a key of its own, not Alt with it.
  EXPECT_EQ(show(keys_of(input.feed("a", t + milliseconds(500)))), show({ch(27), ch('a')}));
  EXPECT_FALSE(input.deadline().has_value());
}

TEST(TerminalInput, LongAndEndlessSequencesNeverLeakIntoCharacters) {
  TerminalInput input;
  const Clock::time_point t{};
  // All 200 digits and the final 'y' belong to one unknown sequence, so only the 'k' remains. The
  // same decoder goes on to the following checks, which therefore also need it to be left empty.
  EXPECT_EQ(show(decode_all(input, "\x1b[" + std::string(200, '1') + "y" + "k", t)), show({ch('k')}));
  // Garbage without an end is dropped by the timeout, or once it is huge.
  EXPECT_TRUE(decode_all(input, "\x1b[" + std::string(100, ';'), t).empty());
  EXPECT_TRUE(input.feed("\x1b[" + std::string(5000, '2'), t).empty());
  // No timeout() was called after the 5000 digits, so an absent deadline shows that feed dropped
  // them for their length and not for their age.
  EXPECT_FALSE(input.deadline().has_value());
}

}  // namespace
}  // namespace k4
