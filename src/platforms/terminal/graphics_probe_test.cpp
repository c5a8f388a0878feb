// Asking the terminal what it can show: the parser against the answers of
// real terminals (as they came back from kitty, xterm and mlterm), and keys
// typed in between.
#include "platforms/terminal/graphics_probe.h"

#include <gtest/gtest.h>

#include "platforms/terminal/image_renderer.h"


namespace k4 {
namespace {

// One terminal's raw reply and what the parser must make of it. Sizes here are width then height,
// while the replies give height first: "6;18;9t" is the cell {9, 18}. An empty {} is 0x0, a size
// never told.
struct Answer {
  const char* terminal;
  std::string bytes;
  bool kitty, sixel;
  PixelSize sixel_limit, cell, text_area;
};

// Some entries hold replies that must change nothing. "?1;3;0S" is about item 1, not 2, and
// "?2;3S" has two fields where four are needed, so both leave sixel_limit at 0x0. In "?4c" the 4
// stands first, where the search for attribute 4 does not look.
const Answer kAnswers[] = {
    {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[6;18;9t\x1b[4;396;639t\x1b[?62;c", true, false, {}, {9, 18}, {639, 396}},
    {"xterm -ti vt340", "\x1b[?2;0;480;312S\x1b[?63;1;2;4;6;9;15;16;22;28c", false, true, {480, 312}, {}, {}},
    {"mlterm", "\x1b[?1;3;0S\x1b[6;19;10t\x1b[4;456;800t\x1b[?63;1;2;3;4;6;7;15;18;22;29c", false, true, {},
     {10, 19}, {800, 456}},
    {"xterm", "\x1b[?2;3S\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false, false, {}, {}, {}},
    {"kitty refusing the query", "\x1b_Gi=31;EINVAL:bad\x1b\\\x1b[?62;c", false, false, {}, {}, {}},
    {"a VT100", "\x1b[?1;2c", false, false, {}, {}, {}},
    {"a VT220 whose first attribute is 4", "\x1b[?4c", false, false, {}, {}, {}},
};

void expect_abilities(const TerminalAbilities& got, const Answer& want) {
  // Holds only if the entry contains device attributes, so each one added to the table needs them.
  EXPECT_TRUE(got.answered);
  EXPECT_EQ(got.kitty_graphics, want.kitty);
  EXPECT_EQ(got.sixel, want.sixel);
  EXPECT_EQ(got.sixel_limit, want.sixel_limit);
  EXPECT_EQ(got.cell, want.cell);
  EXPECT_EQ(got.text_area, want.text_area);
}

TEST(ProbeParser, ReadsEachTerminalsAnswer) {
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(a.terminal);
    ProbeParser whole;
    whole.feed(a.bytes);
    expect_abilities(whole.abilities(), a);
    // Replies that taught nothing, such as a refusal, must be swallowed too and not turn up as
    // typed keys.
    EXPECT_EQ(whole.take_keys(), "");
    // The same, a byte at a time.
    ProbeParser bytewise;
    for (char c : a.bytes) {
      // Checked before each byte, so the final "c" of the device attributes has to be the last
      // byte of an entry.
      EXPECT_FALSE(bytewise.done());
      bytewise.feed(std::string_view(&c, 1));
    }
    expect_abilities(bytewise.abilities(), a);
    EXPECT_EQ(bytewise.take_keys(), "");
  }
}

// Keys typed while the answers come are handed back in order, sequences
// (an arrow, Alt+x, a lone Esc) whole.
TEST(ProbeParser, HandsBackTypedKeys) {
  const std::string typed_before = "ab\x1b[A\x1bx";
  const std::string stream = typed_before + "\x1b_Gi=31;OK\x1b\\" + "c\x1b[1;5C" + "\x1b[?62;c" + "d\x1b";
  // The typed part is 7 bytes and the kitty answer starts at 7. Cut 0 feeds nothing first, 3 parts
  // the arrow's Esc from its "[", 9 falls after the answer's "Esc _", 14 before its semicolon, and
  // the last one before the closing lone Esc.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{9}, std::size_t{14}, stream.size() - 1}) {
    SCOPED_TRACE(cut);
    ProbeParser parser;
    parser.feed(stream.substr(0, cut));
    parser.feed(stream.substr(cut));
    EXPECT_TRUE(parser.done());
    EXPECT_TRUE(parser.abilities().kitty_graphics);
    // The closing Esc could still begin a sequence, so it stays pending and would be missing from
    // the keys without this.
    parser.finish();
    EXPECT_EQ(parser.take_keys(), typed_before + "c\x1b[1;5C" + "d\x1b");
  }
}

// Forged or absurd answers: every size is clamped to what a screen can be,
// and the picture laid out from them stays within the largest screen, in
// the terminal sizes that made k4 fail (24x80, and 300x1000 for a
// 500x2000 terminal).
TEST(ProbeParser, AbsurdSizesAreClampedToAScreen) {
  struct Case {
    const char* name;
    std::string bytes;
    // Rows first, then columns, unlike PixelSize.
    TerminalSize size;
    PixelSize cell, text_area, sixel_limit;
  } cases[] = {
      {"text area of int's largest", "\x1b_Gi=31;OK\x1b\\\x1b[4;2147483647;2147483647t\x1b[?62c", {24, 80}, {},
       kLargestWindow, {}},
      {"cells of 99999999 pixels", "\x1b[6;99999999;99999999t\x1b[?62;4c", {300, 1000}, kLargestCell, {}, {}},
      {"beyond int", "\x1b[6;99999999999999;7t\x1b[?2;0;99999999999;1S\x1b[?62;4c", {24, 80}, {7, 512}, {},
       {8192, 1}},
      {"a million-pixel cell", "\x1b[6;1000;1000t\x1b[?62;4c", {24, 80}, {256, 512}, {}, {}},
      {"kitty told 65535 pixels", "\x1b_Gi=31;OK\x1b\\\x1b[4;65535;65535t\x1b[?62;c", {24, 80}, {}, kLargestWindow,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeParser parser;
    parser.feed(c.bytes);
    ASSERT_TRUE(parser.done());
    const TerminalAbilities& a = parser.abilities();
    EXPECT_EQ(a.cell, c.cell);
    EXPECT_EQ(a.text_area, c.text_area);
    EXPECT_EQ(a.sixel_limit, c.sixel_limit);
    // No window size is passed, so the answers alone decide. A text area clamped to 8192x8192 over
    // 24x80 gives 8192/80 = 102 by 8192/24 = 341.
    const PixelSize cell = cell_size({}, c.size, a);
    EXPECT_LE(cell.width, kLargestCell.width);
    EXPECT_LE(cell.height, kLargestCell.height);
    // Both protocols are laid out for each case, whatever its terminal claimed to support.
    for (ImageProtocol protocol : {ImageProtocol::Kitty, ImageProtocol::Sixel}) {
      const ImageLayout layout = image_layout(protocol, c.size, cell, a.sixel_limit);
      EXPECT_LE(layout.scale, kLargestScale);
      EXPECT_LE(layout.left + kPixelWidth * layout.scale, kLargestWindow.width);
      EXPECT_LE(layout.top + kPixelHeight * layout.scale, kLargestWindow.height);
    }
  }
  // The window size the kernel holds is clamped the same way.
  EXPECT_EQ(clamped({65535, 65535}, kLargestWindow), kLargestWindow);
  // A negative side becomes 0, which makes the whole size count as unknown.
  EXPECT_EQ(clamped({-3, 40}, kLargestCell), (PixelSize{0, 40}));
}

TEST(ProbeParser, GivesBackWhatIsUnfinished) {
  ProbeParser parser;
  parser.feed("x\x1b[");
  // Taking the keys empties them, so the second take below shows only what finish() released.
  EXPECT_EQ(parser.take_keys(), "x");
  parser.finish();
  EXPECT_EQ(parser.take_keys(), "\x1b[");
  EXPECT_FALSE(parser.done());
}

TEST(GraphicsChoice, Protocol) {
  using G = Options::Graphics;
  TerminalAbilities kitty, sixel, both, none;
  kitty.kitty_graphics = both.kitty_graphics = true;
  sixel.sixel = both.sixel = true;
  // A protocol asked for by name wins over both the abilities and the multiplexer; only Auto
  // weighs them.
  struct Case {
    G wanted;
    TerminalAbilities abilities;
    bool multiplexer;
    ImageProtocol want;
  } cases[] = {
      {G::Auto, kitty, false, ImageProtocol::Kitty},  {G::Auto, sixel, false, ImageProtocol::Sixel},
      {G::Auto, both, false, ImageProtocol::Kitty},   {G::Auto, none, false, ImageProtocol::Cells},
      {G::Auto, both, true, ImageProtocol::Cells},    {G::Cells, both, false, ImageProtocol::Cells},
      {G::Sixel, kitty, false, ImageProtocol::Sixel}, {G::Kitty, none, true, ImageProtocol::Kitty},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_protocol(c.wanted, c.abilities, c.multiplexer), c.want);

  EXPECT_TRUE(inside_multiplexer("/tmp/tmux-0/default,1,0", nullptr, "xterm"));
  EXPECT_TRUE(inside_multiplexer(nullptr, "1234.pts-0.host", "xterm"));
  EXPECT_TRUE(inside_multiplexer(nullptr, nullptr, "screen-256color"));
  EXPECT_TRUE(inside_multiplexer(nullptr, nullptr, "tmux-256color"));
  // Variables set but empty count as unset.
  EXPECT_FALSE(inside_multiplexer("", "", "xterm-kitty"));
  EXPECT_FALSE(inside_multiplexer(nullptr, nullptr, nullptr));
}

TEST(GraphicsChoice, CellSize) {
  TerminalAbilities told;
  // The two answers disagree on purpose: 800x480 over 80 columns and 24 rows would be 10x20, so a
  // result of 9x18 shows that the cell answer goes first.
  told.cell = {9, 18};
  told.text_area = {800, 480};
  TerminalAbilities area_only;
  area_only.text_area = {800, 480};
  const TerminalSize size{24, 80};
  // 484/80 = 6 and 316/24 = 13, each leaving 4 pixels over.
  EXPECT_EQ(cell_size({484, 316}, size, told), (PixelSize{6, 13})) << "the kernel's size first; a border drops";
  EXPECT_EQ(cell_size({}, size, told), (PixelSize{9, 18}));
  EXPECT_EQ(cell_size({}, size, area_only), (PixelSize{10, 20}));
  EXPECT_FALSE(cell_size({}, size, TerminalAbilities{}).known());
}

}  // namespace
}  // namespace k4
