#include "platforms/driver/program_format.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "platforms/driver/program_file.h"
#include "shell/machine.h"

namespace k4 {
namespace {

// A started machine at its first prompt.
std::unique_ptr<Machine> new_machine() {
  auto m = std::make_unique<Machine>();
  m->start();
  m->key_down();
  while (m->run() == MachineStatus::Pausing) m->tick();
  return m;
}

// Types keys one at a time, each worked through, as the driver does.
void type(Machine& m, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    EXPECT_TRUE(m.push_key(key));
    while (m.run() == MachineStatus::Busy) {
    }
  }
}

struct Loaded {
  std::unique_ptr<Machine> machine;
  LoadReport report{"p.txt"};
};

// A file's bytes read (`chunk` bytes at a time) and typed into a machine.
std::unique_ptr<Loaded> load(const std::string& file, std::size_t chunk = 7) {
  auto loaded = std::make_unique<Loaded>();
  ProgramReader reader(loaded->report);
  std::deque<Key> keys;
  for (std::size_t at = 0; at < file.size();) {
    std::string_view piece = std::string_view(file).substr(at, chunk);
    while (!piece.empty()) {
      const std::size_t n = reader.read(piece, keys);
      piece.remove_prefix(n);
      at += n;
    }
  }
  reader.end(keys);
  loaded->machine = new_machine();
  type(*loaded->machine, std::vector<Key>(keys.begin(), keys.end()));
  return loaded;
}

std::vector<Key> chars(std::string_view text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(Key::character(static_cast<std::uint8_t>(c)));
  return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Key> kEnterKey = {Key::character(kEnter)};
const std::vector<Key> kBackspaceKey = {Key::character(kBackspace)};
std::vector<Key> ext(std::uint8_t code) { return {Key::extended(code)}; }

std::string utf8(std::initializer_list<char32_t> characters) {
  std::string out;
  for (char32_t c : characters) append_utf8(out, c);
  return out;
}

void expect_same_store(const ProgramStore& a, const ProgramStore& b) {
  for (int n = 0; n < ProgramStore::kSlots; ++n) ASSERT_EQ(a.slot(n), b.slot(n)) << "line " << n;
}

TEST(ProgramText, EachCodeIsTheCharacterItShowsAsAndCodeZeroIsTheNullSymbol) {
  ProgramStore store;
  store.set(5, std::string("\0;\r\n\x01\x7f\xff\x82 x", 10));
  store.set(0, "gr");
  store.set(6500, "\xb0\xdb");
  EXPECT_EQ(program_text(store), "0 gr\n5 " +
                                     utf8({0x2400, ';', 0x266A, 0x25D9, 0x263A, 0x2302, 0xA0, 0xE9}) +
                                     " x\n6500 " + utf8({0x2591, 0x2588}) + "\n");
}

TEST(ProgramText, EveryCodeSavedLoadsAsItself) {
  // Every code 0-255 in texts a machine can hold (capitals are lowered as
  // they are typed; 8 and 13 come only after a code 0).
  std::string all;
  for (int c = 0; c < 256; ++c)
    if (c < 'A' || c > 'Z') all += static_cast<char>(c);
  ProgramStore store;
  for (std::size_t i = 0, n = 1; i < all.size(); i += 60, ++n) {
    std::string text = all.substr(i, 60);
    for (std::size_t k = 0; k < text.size(); ++k)
      if (text[k] == 8 || text[k] == 13) text.insert(k++, 1, '\0');
    store.set(static_cast<int>(n), text);
  }
  const auto loaded = load(program_text(store));
  EXPECT_EQ(loaded->report.text(), "");
  EXPECT_FALSE(loaded->report.any_rewritten());
  expect_same_store(loaded->machine->store(), store);
}

// Lines as typed at the prompt; saved and loaded again, the store is the same.
TEST(ProgramText, TypedStoresComeBackWhole) {
  std::vector<Key> full_of_keys = chars("11 ");  // 128 keys, most of them two-character keys
  for (int i = 0; i < 125; ++i) full_of_keys = full_of_keys + (i % 3 ? ext(std::uint8_t(59 + i % 10)) : chars("\x01"));
  std::vector<Key> full_of_zeros = chars("0");  // separator and text all code 0 pairs
  for (int i = 0; i < 127; ++i) full_of_zeros = full_of_zeros + ext(0);
  const std::vector<std::vector<Key>> lines = {
      chars("10 print \"a") + ext(10) + chars("new"),     // a line feed in a line
      chars("20 ") + ext(13) + chars("x") + ext(8),       // CR and Backspace codes
      chars("30") + ext(13) + chars("starts with a cr"),  // separator and CR are one key
      chars("40 PRINT \"Hi\" ") + ext(72) + ext(80),      // capitals, cursor keys lowered
      full_of_keys,
      full_of_zeros,
      chars("6500 a") + ext(59) + kBackspaceKey + chars("b"),  // a lone code 0 left by Backspace
      chars("50 \t\x07\x0c\x1b\xff\xb0 ") + ext(0) + chars("\x1c\x1f"),
      chars("60") + ext(0) + ext(0) + chars("\0"),  // code 0 as separator
  };
  auto typed = new_machine();
  for (const auto& line : lines) type(*typed, line + kEnterKey);
  ASSERT_EQ(typed->store().line_count(), static_cast<int>(lines.size()));
  const auto loaded = load(program_text(typed->store()));
  EXPECT_EQ(loaded->report.text(), "");
  expect_same_store(loaded->machine->store(), typed->store());
}

struct HandWritten {
  const char* what;
  std::string file;
  int slot;            // the line the file stores (or -1)
  std::string stored;  // what it holds
  std::string note;    // part of the note at exit, or "" for none
  std::uint64_t recoded = 0;  // the line that made it read as code page 437, or 0
};

TEST(ProgramFile, HandWrittenFilesLoadAsTheyRead) {
  const std::string e_acute = utf8({0xE9}), shade = utf8({0x2591});
  const std::vector<HandWritten> cases = {
      {"ASCII", "10 print \"a\"\n", 10, "print \"a\"", ""},
      {"capitals", "20 PRINT \"Hi\"\r\n", 20, "print \"hi\"", ""},
      {"code page 437 letters", "10 print \"caf" + e_acute + " " + shade + "\"\n", 10,
       "print \"caf\x82 \xb0\"", ""},
      {"pictures and the house", "10 " + utf8({0x263A, 0x2302, 0x25D9}) + "\n", 10, "\x01\x7f\x0a", ""},
      {"a key", "10 " + utf8({0x2400}) + ";\n", 10, std::string("\0;", 2), ""},
      {"a CR", "10 " + utf8({0x266A}) + "x\n", 10, "\rx", ""},
      {"a tab", "10 a\tb\n", 10, "a\tb", ""},
      {"NUL as itself", std::string("10 \0;\n", 6), 10, std::string("\0;", 2), ""},
      {"byte order mark", std::string("\xEF\xBB\xBF") + "10 x" + e_acute + "\n", 10, "x\x82", ""},
      {"no last line end", "10 x", 10, "x", ""},
      {"lone CRs", "5 a\r10 b\r", 10, "b", ""},
      {"separator is dropped", "10print\n", 10, "rint", ""},
      {"leading zeros", "0010 x\n", 10, "x", ""},
      {"old file, code page 437 bytes", "10 caf\x82 \xb0\n", 10, "caf\x82 \xb0", "", 1},
      {"old file with a key", std::string("10 \0;\xb0\n", 7), 10, std::string("\0;\xb0", 3), "", 1},
      {"UTF-8 file, one bad line", "1 " + e_acute + "\n10 \x82\n", 10, "\x82", "", 2},
      {"code page 437 file, UTF-8-like bytes", "1 \x82\n10 \xc3\xa9\n", 10, "\xc3\xa9", "", 1},
      {"a character the page lacks", "10 x\xE2\x82\xACy\n", 10, "xy",
       "p.txt:1: U+20AC \"\xE2\x82\xAC\" has no K4 character"},
      {"a Backspace character", std::string("10 a\x08") + "b\n", 10, "ab", "p.txt:1: 1 code 8 or 13 left out"},
      {"a line number above 6500", "6501 x\n", -1, "", "p.txt:1: not stored: the line number is above 6500"},
      {"six digits", "\n1234567 x\n", -1, "", "p.txt:2: not stored: six digits or more"},
      {"a long line", "10 " + std::string(200, 'a') + "\n", 10, std::string(126, 'a'),
       "p.txt:1: takes 202 keys: a line holds 128, the rest is left out"},
      {"a very long line", "10 " + std::string(100000, 'a') + "\n20 b\n", 10, std::string(126, 'a'),
       "p.txt:1: longer than 4096 bytes: a line holds 128 keys"},
  };
  for (const HandWritten& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t chunk : {std::size_t(1), std::size_t(4096)}) {
      const auto loaded = load(c.file, chunk);
      const ProgramStore& store = loaded->machine->store();
      if (c.slot >= 0) {
        EXPECT_EQ(store.slot(c.slot), c.stored);
      }
      std::string report = loaded->report.text();
      EXPECT_EQ(loaded->report.recoded_line(), c.recoded);
      if (c.recoded > 0) {
        const std::string said = "k4: p.txt:" + std::to_string(c.recoded) +
                                 ": not UTF-8, so the file is read as code page 437 (saved, it is written as UTF-8)\n";
        EXPECT_TRUE(report.ends_with(said)) << report;
        report.erase(report.size() - std::min(report.size(), said.size()));
      }
      if (c.note.empty()) {
        EXPECT_EQ(report, "");
      } else {
        EXPECT_NE(report.find("k4: " + c.note), std::string::npos) << report;
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
      }
      EXPECT_EQ(loaded->report.any_lost(), !c.note.empty());
    }
  }
}

TEST(ProgramFile, LinesThatDoNotComeBackAsTheyStoodAreMarked) {
  EXPECT_FALSE(load("0 gr\n10 print \"a\"\n\n   \n6500 x\n")->report.any_rewritten());
  EXPECT_FALSE(load("20 b\n10 a\n")->report.any_rewritten());  // only the order changes
  for (const char* file : {"10 PRINT\n", "0010 x\n", "10print\n", "10 a\n10 b\n", "10 a\n10\n", "run\n"})
    EXPECT_TRUE(load(file)->report.any_rewritten()) << file;
  EXPECT_FALSE(load("10  a\n")->report.any_rewritten());  // a text that starts with a blank
}

// What a page may type in without running anything: program lines alone,
// as the reader reads them.
TEST(ProgramFile, OnlyProgramLinesStoreAndDeleteAndRunNothing) {
  const struct {
    const char* file;
    bool only;
  } cases[] = {
      {"", true},
      {"10 print \"a\"\r\n20 goto 10", true},
      {"\xEF\xBB\xBF" "10 a\n\n   \n10\n7000 x\n", true},  // a mark, blanks, a deletion, too big
      {"10 a\nrun\n", false},
      {"10 a\n\trun\n", false},
      {"10 x\b\b\b\brun\n", false},           // Backspace would turn it into run
      {"10 x\xE2\x90\x80\b\n", true},           // code 0 and 8: stored as it stands
      {"print 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(only_program_lines(c.file), c.only) << c.file;
}

TEST(ProgramFile, NotesAreBoundedAndCounted) {
  std::string file;
  for (int i = 0; i < 1000; ++i) file += "7000 x\n";
  const auto loaded = load(file, 4096);
  const std::string report = loaded->report.text();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), static_cast<long>(LoadReport::kShown) + 1);
  EXPECT_NE(report.find("p.txt: 980 more like these"), std::string::npos) << report;
}

TEST(LinePlan, FewestKeysAndWhatLineEntryWillDo) {
  struct Case {
    std::string codes;
    std::size_t keys;
    LinePlan::Kind kind;
    int slot;
  };
  using Kind = LinePlan::Kind;
  const std::vector<Case> cases = {
      {"print", 5, Kind::Immediate, -1},
      {std::string("10 \0;\0\0\r", 8), 6, Kind::Store, 10},  // "10", blank, (0 ;), 0 alone, (0 CR)
      {"10", 2, Kind::Delete, 10},
      {"10 ", 3, Kind::Delete, 10},
      {"6500 x", 6, Kind::Store, 6500},
      {"6501", 4, Kind::NumberTooBig, -1},
      {"123456", 6, Kind::NumberTooBig, -1},
      {"000010", 6, Kind::Delete, 10},
      {"000010 x", 8, Kind::NumberTooLong, -1},
      {"10 \r", 3, Kind::Store, 10},  // the separator pairs with the CR
      {"10\r", 3, Kind::Delete, 10},  // the CR is the separator
  };
  for (const Case& c : cases) {
    const LinePlan plan = plan_line(c.codes);
    EXPECT_EQ(plan.keys.size(), c.keys) << c.codes;
    EXPECT_EQ(plan.kind, c.kind) << c.codes;
    if (c.slot >= 0) {
      EXPECT_EQ(plan.slot, c.slot) << c.codes;
    }
    EXPECT_EQ(plan.untypable, 0u) << c.codes;
  }
}

}  // namespace
}  // namespace k4
