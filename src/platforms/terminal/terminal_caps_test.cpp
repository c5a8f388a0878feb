// What k4 makes of a terminal, read from the real terminal database.
#include "platforms/terminal/terminal_caps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace k4 {
namespace {

// Builds the environment by hand and passes it to read_terminal_caps(), so the outcome depends on
// the arguments and the installed terminfo entries, not on the TERM, COLORTERM or locale of
// whoever runs the tests. The tests below use it for colour depth, refusals, character set and
// escape strings. `refusal` is written only when the result is empty.
std::optional<TerminalCaps> caps_of(std::optional<std::string> term, std::optional<std::string> colorterm,
                                    std::string codeset, std::string& refusal) {
  return read_terminal_caps(TerminalEnvironment{std::move(term), std::move(colorterm), std::move(codeset)}, refusal);
}

// COLORTERM is looked at first and counts only as "truecolor" or "24bit"; "yes" falls through to
// terminfo, whose 256 colours give Indexed256. vt100 has no colour count, so tigetnum() returns a
// negative number, which is below 8 and gives Mono.
TEST(TerminalCaps, ColourDepthFollowsTerminfoAndColorterm) {
  struct Case {
    const char* term;
    std::optional<std::string> colorterm;
    ColourDepth depth;
  };
  const Case cases[] = {
      {"xterm-256color", "truecolor", ColourDepth::TrueColour},
      {"xterm-256color", "24bit", ColourDepth::TrueColour},
      {"xterm-256color", std::nullopt, ColourDepth::Indexed256},
      {"xterm-256color", "yes", ColourDepth::Indexed256},
      {"xterm-direct", std::nullopt, ColourDepth::TrueColour},  // RGB in terminfo
      {"xterm-16color", std::nullopt, ColourDepth::Ansi16},
      {"xterm", std::nullopt, ColourDepth::Ansi8},
      {"screen", std::nullopt, ColourDepth::Ansi8},
      {"linux", std::nullopt, ColourDepth::Ansi8},
      {"vt100", std::nullopt, ColourDepth::Mono},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " COLORTERM=" + c.colorterm.value_or("(unset)"));
    std::string refusal;
    const auto caps = caps_of(c.term, c.colorterm, "UTF-8", refusal);
    // ASSERT rather than EXPECT: the lines after it dereference `caps`, so a refusal must end the
    // test here.
    ASSERT_TRUE(caps) << refusal;
    EXPECT_EQ(caps->depth, c.depth);
    EXPECT_TRUE(caps->unicode);
    EXPECT_TRUE(caps->half_blocks);
  }
}

// The cases reach each way out: an unset or empty TERM is turned away before terminfo is read, an
// unknown name when setupterm() fails, and dumb after loading, for want of a cursor-addressing
// string.
TEST(TerminalCaps, ATerminalThatCannotPositionTheCursorIsRefusedInOneLine) {
  struct Case {
    std::optional<std::string> term;
    const char* reason;
  };
  const Case cases[] = {
      {"dumb", "TERM=dumb cannot move the cursor"},
      {std::nullopt, "TERM is not set"},
      {"", "TERM is not set"},
      {"no-such-terminal-k4", "TERM=no-such-terminal-k4 is not in the terminal database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term.value_or("(unset)"));
    std::string refusal;
    // A COLORTERM of "truecolor" does not help: the refusal comes before the colour depth is
    // worked out.
    EXPECT_FALSE(caps_of(c.term, "truecolor", "UTF-8", refusal));
    EXPECT_NE(refusal.find("k4 needs a full-screen terminal"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("--window"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("--headless"), std::string::npos) << refusal;
    // The first newline must be the last character, so there is exactly one. An empty string would
    // pass too (npos equals 0 - 1), but the searches above fail on it.
    EXPECT_EQ(refusal.find('\n'), refusal.size() - 1) << refusal;
  }
}

// Half blocks and UTF-8 where the locale is UTF-8 or on the Linux console,
// whose fonts hold code page 437; elsewhere the locale's one-byte set.
TEST(TerminalCaps, TheCharacterSetFollowsTheLocale) {
  struct Case {
    const char* term;
    const char* codeset;
    bool unicode;
  };
  const Case cases[] = {
      {"xterm-256color", "UTF-8", true},
      {"xterm-256color", "utf8", true},
      {"xterm-256color", "ANSI_X3.4-1968", false},
      {"xterm", "ISO-8859-1", false},
      {"linux", "ANSI_X3.4-1968", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.codeset);
    std::string refusal;
    const auto caps = caps_of(c.term, std::nullopt, c.codeset, refusal);
    ASSERT_TRUE(caps) << refusal;
    EXPECT_EQ(caps->unicode, c.unicode);
    EXPECT_EQ(caps->half_blocks, c.unicode);
    // A charset is built only without Unicode, and then the pointer is never null: even if iconv
    // does not know the codeset, the printable ASCII entries remain.
    EXPECT_EQ(caps->charset == nullptr, c.unicode);
  }
}

// The screen and cursor strings are the terminal's own: xterm's alternate
// screen, none on the Linux console (which is then cleared instead).
TEST(TerminalCaps, ScreenAndCursorStringsComeFromTerminfo) {
  std::string refusal;
  const auto xterm = caps_of("xterm-256color", std::nullopt, "UTF-8", refusal);
  ASSERT_TRUE(xterm) << refusal;
  // Searched for, not compared whole, as an entry may put other sequences around this one.
  EXPECT_NE(xterm->alternate_on.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(xterm->alternate_off.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(xterm->cursor_off.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(xterm->cursor_on.find("\x1b[?25h"), std::string::npos);
  const auto console = caps_of("linux", std::nullopt, "UTF-8", refusal);
  ASSERT_TRUE(console) << refusal;
  EXPECT_EQ(console->alternate_on, "");
  // Differs from the default in TerminalCaps, which ends in "[2J", so a match shows that the
  // string was read from terminfo.
  EXPECT_EQ(console->clear, "\x1b[H\x1b[J");
  // vt100's strings carry padding ("$<50>"), which is taken out, not sent
  // as NUL bytes.
  const auto vt100 = caps_of("vt100", std::nullopt, "UTF-8", refusal);
  ASSERT_TRUE(vt100) << refusal;
  EXPECT_EQ(vt100->clear, "\x1b[H\x1b[J");
}

}  // namespace
}  // namespace k4
