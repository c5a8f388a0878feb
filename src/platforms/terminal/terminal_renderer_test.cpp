// The renderer's bytes fed into a real terminal emulator (libvterm): what
// the emulator then shows must be the machine's screen.
#include "platforms/terminal/terminal_renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/cp437.h"
#include "shell/machine.h"

namespace k4 {
namespace {

struct Shown {
  char32_t glyph;
  std::uint32_t fg, bg;  // 0xRRGGBB; kDefault for the emulator's own colour
  int fg_index = -1, bg_index = -1;  // 0-255 when sent as an index
  bool bold = false, reverse = false;
};
constexpr std::uint32_t kDefault = 0xFFFFFFFF;

class Emulator {
 public:
  Emulator(int rows, int columns, bool utf8 = true) : vt_(vterm_new(rows, columns), vterm_free) {
    vterm_set_utf8(vt_.get(), utf8);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  void feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  // Row and column 0-based.
  Shown at(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return Shown{cell.chars[0] ? cell.chars[0] : U' ', rgb(cell.fg, true), rgb(cell.bg, false),
                 index(cell.fg, true), index(cell.bg, false), cell.attrs.bold != 0, cell.attrs.reverse != 0};
  }

 private:
  std::uint32_t rgb(VTermColor colour, bool fg) const {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return kDefault;
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return std::uint32_t(colour.rgb.red) << 16 | std::uint32_t(colour.rgb.green) << 8 | colour.rgb.blue;
  }
  static int index(VTermColor colour, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1;
  }
  std::unique_ptr<VTerm, decltype(&vterm_free)> vt_;
  VTermScreen* screen_ = nullptr;
};

// A machine past its start-up pause, at the prompt.
struct Running {
  Machine machine;
  Running() {
    machine.start();
    machine.key_down();
    machine.run();
  }
  void keys(std::initializer_list<Key> keys) {
    for (Key k : keys) machine.push_key(k);
    while (machine.run() == MachineStatus::Busy) {
    }
  }
  void type(std::string_view text) {
    for (char c : text) machine.push_key(Key::character(static_cast<std::uint8_t>(c)));
    while (machine.run() == MachineStatus::Busy) {
    }
  }
  void line(std::string_view text) {
    type(text);
    type("\r");
  }
  const Screen& screen() const { return machine.screen(); }
  int focus() const { return machine.focus_row(); }
};

std::string where(int row, int column) {
  return "at terminal row " + std::to_string(row) + ", column " + std::to_string(column);
}

// Text mode: screen row r, column c at terminal row top + r - 1, column
// left + c - 1, in colour 7 on black; around it the terminal's own blank.
void expect_text_screen(const Emulator& term, const Screen& screen, int top, int left, int first_row, int rows) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kTextColumns; ++c) {
      const Shown s = term.at(top + r, left + c);
      const std::uint8_t code = screen.cell(first_row + r, c + 1);
      ASSERT_EQ(s.glyph, cp437_to_unicode(code)) << where(top + r, left + c) << " code " << int(code);
      ASSERT_EQ(s.bg, kPalette[0]) << where(top + r, left + c);
      if (s.glyph != U' ' && s.glyph != U'\u00A0') {
        ASSERT_EQ(s.fg, kPalette[kTextColour]) << where(top + r, left + c);
      }
    }
    EXPECT_EQ(term.at(top + r, left - 1).bg, kDefault);
    EXPECT_EQ(term.at(top + r, left + kTextColumns).bg, kDefault);
  }
}

void expect_no_control_bytes(const std::string& bytes) {
  for (unsigned char b : bytes) ASSERT_TRUE(b >= 0x20 || b == 0x1B) << "control byte " << int(b) << " sent";
}

TEST(TerminalRenderer, TextModeShowsEveryCellWithItsGlyphAndColours) {
  Running k4;
  k4.line("print \"hello, world\"");
  // Pictures for control codes, code page 437's upper half, and the
  // extended key Up echoed as code 0 (a blank) and 'H'.
  k4.keys({Key::character(1), Key::character(6), Key::character(14), Key::character(27),
           Key::character(127), Key::character(176), Key::character(227), Key::character(255),
           Key::extended(72)});
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator term(25, 80);
  const std::string bytes = renderer.frame(k4.screen(), k4.focus(), {25, 80});
  expect_no_control_bytes(bytes);
  term.feed(bytes);
  expect_text_screen(term, k4.screen(), 0, 20, 1, 25);
  EXPECT_EQ(term.at(0, 20 + 14).glyph, U'K');  // the title, centred with the screen
}

TEST(TerminalRenderer, ScrollingAndEditingStayInStepFrameByFrame) {
  Running k4;
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator term(25, 80);
  for (int i = 0; i < 30; ++i) {
    k4.line("print \"line " + std::to_string(i) + "\"");
    if (i % 7 == 3) k4.type("xyz\b\b");
    term.feed(renderer.frame(k4.screen(), k4.focus(), {25, 80}));
    expect_text_screen(term, k4.screen(), 0, 20, 1, 25);
    if (HasFatalFailure()) return;
  }
  EXPECT_NE(k4.screen().cell(1, 15), 'K') << "the screen has scrolled";
}

TEST(TerminalRenderer, SmallChangesSendFewBytesAndNoChangeSendsNothing) {
  Running k4;
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator term(25, 80);
  term.feed(renderer.frame(k4.screen(), k4.focus(), {25, 80}));
  EXPECT_EQ(renderer.frame(k4.screen(), k4.focus(), {25, 80}), "");
  k4.type("a");
  const std::string echo = renderer.frame(k4.screen(), k4.focus(), {25, 80});
  EXPECT_LE(echo.size(), 64u);
  EXPECT_FALSE(echo.empty());
  term.feed(echo);
  expect_text_screen(term, k4.screen(), 0, 20, 1, 25);
  EXPECT_EQ(renderer.frame(k4.screen(), k4.focus(), {25, 80}), "");
  // Ctrl+G echoed rings the bell once, and draws nothing.
  k4.keys({Key::character(7)});
  renderer.ring();
  const std::string bell = renderer.frame(k4.screen(), k4.focus(), {25, 80});
  EXPECT_EQ(std::count(bell.begin(), bell.end(), '\a'), 1) << bell;
  EXPECT_EQ(renderer.frame(k4.screen(), k4.focus(), {25, 80}), "");
}

// Graphics mode: every terminal cell of the top 20 rows shows two blocks,
// the upper as foreground of an upper half block (or both as a blank's
// background); the text rows 22-25 follow below in colour 15.
TEST(TerminalRenderer, GraphicsModeShowsBlocksAsHalfBlocksAndTheTextRowsBelow) {
  Running k4;
  k4.line("gr");
  k4.line("color=12");
  k4.line("plot(5,7)");
  k4.line("color=2");
  k4.line("hlin(0,39),39");
  k4.line("color=14");
  k4.line("vlin(0,0),20");
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator term(25, 80);
  term.feed(renderer.frame(k4.screen(), k4.focus(), {25, 80}));
  const Screen& screen = k4.screen();
  auto block = [&](int x, int y) { return kPalette[screen.pixel(40 + 6 * x + 3, 4 * y + 2)]; };
  for (int r = 0; r < 20; ++r) {
    for (int x = 0; x < 40; ++x) {
      const Shown s = term.at(r, 20 + x);
      if (s.glyph == U' ') {
        ASSERT_EQ(s.bg, block(x, 2 * r)) << where(r, 20 + x);
        ASSERT_EQ(s.bg, block(x, 2 * r + 1)) << where(r, 20 + x);
      } else if (s.glyph == U'\u2580') {  // upper half: the top block in front
        ASSERT_EQ(s.fg, block(x, 2 * r)) << where(r, 20 + x);
        ASSERT_EQ(s.bg, block(x, 2 * r + 1)) << where(r, 20 + x);
        ASSERT_NE(s.bg, kPalette[0]) << "black is kept in the background " << where(r, 20 + x);
      } else {
        ASSERT_EQ(s.glyph, U'\u2584') << where(r, 20 + x);
        ASSERT_EQ(s.fg, block(x, 2 * r + 1)) << where(r, 20 + x);
        ASSERT_EQ(s.bg, kPalette[0]) << where(r, 20 + x);
      }
    }
  }
  // Block (5, 7) is the lower half of terminal row 3, under black; row 39
  // the lower half of row 19.
  EXPECT_EQ(term.at(3, 25).glyph, U'\u2584');
  EXPECT_EQ(term.at(3, 25).fg, kPalette[12]);
  EXPECT_EQ(term.at(3, 25).bg, kPalette[0]);
  EXPECT_EQ(term.at(19, 30).fg, kPalette[2]);
  EXPECT_EQ(term.at(9, 20).bg, kPalette[14]);
  EXPECT_EQ(term.at(10, 20).bg, kPalette[0]);
  for (int row = 22; row <= 25; ++row) {
    for (int c = 1; c <= 40; ++c) {
      const Shown s = term.at(row - 2, 19 + c);
      ASSERT_EQ(s.glyph, cp437_to_unicode(screen.cell(row, c))) << where(row - 2, 19 + c);
      if (s.glyph != U' ') {
        ASSERT_EQ(s.fg, kPalette[kGraphicsTextColour]);
      }
    }
  }
  EXPECT_EQ(term.at(21, 20).glyph, U']');
  EXPECT_EQ(term.at(24, 20).glyph, U'e') << "24 rows of picture on 25, then the hint";
}

TEST(TerminalRenderer, IndexedColoursAreCloseToThePalette) {
  // The nearest of xterm's colour cube and grey ramp, never 0-15 (which
  // terminals re-theme).
  constexpr int kNearest[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  for (int p = 0; p < 16; ++p) EXPECT_EQ(xterm_index_of(static_cast<std::uint8_t>(p)), kNearest[p]) << p;
  Running k4;
  k4.line("gr");
  k4.line("color=9");
  k4.line("hlin(0,0),40");
  TerminalRenderer renderer(ColourDepth::Indexed256);
  Emulator term(25, 80);
  const std::string bytes = renderer.frame(k4.screen(), k4.focus(), {25, 80});
  EXPECT_NE(bytes.find("38;5;" + std::to_string(xterm_index_of(9)) + ";"), std::string::npos);
  EXPECT_EQ(bytes.find(";2;"), std::string::npos) << "no 24-bit colour";
  term.feed(bytes);
  EXPECT_EQ(term.at(0, 20).glyph, U'\u2580');
}

// On 24 rows the rows around the input line show, with an arrow in the
// margin on the side where rows are hidden.
TEST(TerminalRenderer, ShortTerminalKeepsTheInputLineInView) {
  Running k4;
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator term(24, 80);
  term.feed(renderer.frame(k4.screen(), k4.focus(), {24, 80}));
  expect_text_screen(term, k4.screen(), 0, 20, 1, 24);
  EXPECT_EQ(term.at(23, 18).glyph, U'\u25BC');
  EXPECT_EQ(term.at(0, 18).glyph, U' ');
  for (int i = 0; i < 25; ++i) k4.line("");
  // A line that fills row 24 goes on on row 25.
  k4.type(std::string(39, 'w'));
  ASSERT_EQ(k4.focus(), 25);
  term.feed(renderer.frame(k4.screen(), k4.focus(), {24, 80}));
  expect_text_screen(term, k4.screen(), 0, 20, 2, 24);
  EXPECT_EQ(term.at(22, 59).glyph, U'w');
  EXPECT_EQ(term.at(0, 18).glyph, U'\u25B2');
  EXPECT_EQ(term.at(23, 18).glyph, U' ');
}

std::string row_text(const Emulator& term, int row, int columns) {
  std::string text;
  for (int c = 0; c < columns; ++c) append_utf8(text, term.at(row, c).glyph);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(TerminalRenderer, ResizingRedrawsEverythingAndTooSmallShowsAMessage) {
  Running k4;
  k4.line("print \"resize\"");
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator narrow(25, 39);
  narrow.feed(renderer.frame(k4.screen(), k4.focus(), {25, 39}));
  EXPECT_EQ(row_text(narrow, 12, 39), "k4 needs 40x24; this terminal is 39x25");

  Emulator wide(30, 100);
  const std::string bytes = renderer.frame(k4.screen(), k4.focus(), {30, 100});
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[2J", 0), 0u) << "a new size starts from a cleared terminal";
  wide.feed(bytes);
  expect_text_screen(wide, k4.screen(), 2, 30, 1, 25);

  renderer.invalidate();
  Emulator again(30, 100);
  again.feed(renderer.frame(k4.screen(), k4.focus(), {30, 100}));
  expect_text_screen(again, k4.screen(), 2, 30, 1, 25);
}

// The message names both sizes as long as it can: on one line, then over
// several, then shorter, and always inside the terminal.
TEST(TerminalRenderer, TheTooSmallMessageShortensToFit) {
  struct Case {
    TerminalSize size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{23, 80}, {"k4 needs 40x24; this terminal is 80x23"}},
      {{1, 30}, {"k4 needs 40x24; this is 30x1"}},
      {{1, 24}, {"k4 needs 40x24, has 24x1"}},
      {{5, 12}, {"k4 needs", "40x24; this", "terminal is", "12x5"}},
      {{1, 10}, {"k4: 40x24"}},
      {{1, 3}, {"40x"}},
  };
  Running k4;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows));
    TerminalRenderer renderer(ColourDepth::TrueColour);
    Emulator term(c.size.rows, c.size.columns);
    term.feed(renderer.frame(k4.screen(), k4.focus(), c.size));
    std::vector<std::string> shown;
    for (int r = 0; r < c.size.rows; ++r) {
      std::string text = row_text(term, r, c.size.columns);
      text.erase(0, text.find_first_not_of(' '));
      if (!text.empty()) shown.push_back(text);
    }
    EXPECT_EQ(shown, c.lines);
  }
}

// The hint says how to leave and how to stop a run, dim, below the picture
// or beside it, and never inside the machine's screen.
TEST(TerminalRenderer, TheHintStandsBelowOrBesideThePictureWhereThereIsRoom) {
  Running k4;
  struct Case {
    TerminalSize size;
    std::vector<std::tuple<int, int, std::string>> texts;  // terminal row and column, the text there
  };
  const std::string line = "end korvel leaves k4, Ctrl+C stops a run";
  const Case cases[] = {
      {{27, 80}, {{26, 20, line}}},
      {{30, 42}, {{28, 1, line}}},
      {{25, 80}, {{23, 62, "end korvel leaves"}, {24, 62, "Ctrl+C stops a run"}}},
      {{24, 72}, {{20, 58, "end korvel"}, {21, 58, "leaves"}, {22, 58, "Ctrl+C stops a"}, {23, 58, "run"}}},
      {{25, 60}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows));
    TerminalRenderer renderer(ColourDepth::TrueColour);
    Emulator term(c.size.rows, c.size.columns);
    const std::string bytes = renderer.frame(k4.screen(), k4.focus(), c.size);
    term.feed(bytes);
    const int picture_rows = std::min(c.size.rows, 25);
    const int top = (c.size.rows - picture_rows) / 2, left = (c.size.columns - 40) / 2;
    expect_text_screen(term, k4.screen(), top, left, 1, picture_rows);
    for (const auto& [row, column, text] : c.texts) {
      std::string shown;
      for (int i = column; i < c.size.columns; ++i) shown += static_cast<char>(term.at(row, i).glyph);
      shown += ' ';  // the text ends there
      EXPECT_EQ(shown.substr(0, text.size() + 1), text + " ") << row;
    }
    if (c.texts.empty()) {
      EXPECT_EQ(bytes.find("korvel"), std::string::npos);
    } else {
      EXPECT_TRUE(std::regex_search(bytes, std::regex("\x1b\\[2(;[0-9;]*)?mend"))) << "dim";
    }
  }
}

// A notice (a failing save, say) takes the hint's place at once, below or
// beside the picture, and the hint comes back when it goes.
TEST(TerminalRenderer, ANoticeTakesTheHintsPlaceUntilItGoes) {
  Running k4;
  const std::string notice = "cannot save p.txt: No space left on device; k4 tries again";
  struct Case {
    TerminalSize size;
    std::vector<std::tuple<int, int, std::string>> texts;
  };
  const Case cases[] = {
      {{27, 80}, {{26, 11, notice}}},
      {{25, 80},
       {{21, 62, "cannot save p.txt:"}, {22, 62, "No space left on"}, {23, 62, "device; k4 tries"}, {24, 62, "again"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows));
    TerminalRenderer renderer(ColourDepth::TrueColour);
    Emulator term(c.size.rows, c.size.columns);
    term.feed(renderer.frame(k4.screen(), k4.focus(), c.size));
    renderer.set_notice(notice);
    const std::string bytes = renderer.frame(k4.screen(), k4.focus(), c.size);
    EXPECT_FALSE(bytes.empty()) << "drawn although the screen did not change";
    term.feed(bytes);
    for (const auto& [row, column, text] : c.texts) {
      std::string shown;
      for (int i = column; i < c.size.columns; ++i) shown += static_cast<char>(term.at(row, i).glyph);
      EXPECT_EQ(shown.substr(0, text.size()), text) << row;
    }
    renderer.set_notice("");
    term.feed(renderer.frame(k4.screen(), k4.focus(), c.size));
    std::string all;
    for (int r = 0; r < c.size.rows; ++r) all += row_text(term, r, c.size.columns) + "\n";
    EXPECT_EQ(all.find("cannot"), std::string::npos) << all;
    EXPECT_NE(all.find("end korvel"), std::string::npos) << all;
  }
}

// Every parameter of every SGR sequence in `bytes`.
std::vector<int> sgr_parameters(const std::string& bytes) {
  std::vector<int> out;
  const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), sgr); it != std::sregex_iterator(); ++it) {
    std::stringstream params((*it)[1].str());
    for (std::string p; std::getline(params, p, ';');) out.push_back(p.empty() ? 0 : std::stoi(p));
  }
  return out;
}

// What one terminal cell shows of two blocks, as palette indices.
struct TwoBlocks {
  int upper, lower;
};

// Turns a colour as the terminal holds it back into the palette index it
// stands for at that depth; -1 for the terminal's own colour.
int palette_index(ColourDepth depth, const Shown& s, bool fg) {
  const int index = fg ? s.fg_index : s.bg_index;
  const std::uint32_t rgb = fg ? s.fg : s.bg;
  for (int p = 0; p < 16; ++p) {
    const auto palette = static_cast<std::uint8_t>(p);
    switch (depth) {
      case ColourDepth::TrueColour:
        if (rgb == kPalette[p]) return p;
        break;
      case ColourDepth::Indexed256:
        if (index == xterm_index_of(palette)) return p;
        break;
      case ColourDepth::Ansi16:
        if (index == ansi_index_of(palette) + (p >= 8 ? 8 : 0)) return p;
        break;
      case ColourDepth::Ansi8:
        if (index == ansi_index_of(palette) && (p >= 8) == (fg && s.bold)) return p;
        break;
      case ColourDepth::Mono:
        break;
    }
  }
  return -1;
}

TwoBlocks shown_blocks(ColourDepth depth, const Shown& s) {
  const int fg = palette_index(depth, s, true), bg = palette_index(depth, s, false);
  switch (s.glyph) {
    case U' ': return {bg, bg};
    case U'\u2580': return {fg, bg};
    case U'\u2584': return {bg, fg};
    case U'\u2588': return {fg, fg};
    default: return {-2, -2};
  }
}

// A picture holding every pair of colours one above the other: terminal
// cell i (of 800) shows block colours i % 16 over i / 16 % 16.
Screen every_pair_of_colours() {
  Screen screen;
  screen.set_display_mode(DisplayMode::GraphicsMode);
  screen.set_viewport(40, 0, 280, 160);
  for (int r = 0; r < 20; ++r)
    for (int x = 0; x < 40; ++x) {
      const int i = r * 40 + x;
      for (int half = 0; half < 2; ++half) {
        const int y = 2 * r + half;
        screen.fill_box(float(6 * x), float(4 * y), float(6 * x + 6), float(4 * y + 4), half ? i / 16 % 16 : i % 16);
      }
    }
  return screen;
}

// Every depth shows every pair of blocks in its own colours. With 8
// colours backgrounds have no bright forms: the bright block is put in
// front, and only where both are bright and differ is the one behind shown
// dark. Without colours a block is lit (anything but black) or not.
TEST(TerminalRenderer, EveryColourDepthShowsEveryPairOfBlocks) {
  const Screen screen = every_pair_of_colours();
  for (ColourDepth depth : {ColourDepth::TrueColour, ColourDepth::Indexed256, ColourDepth::Ansi16,
                            ColourDepth::Ansi8, ColourDepth::Mono}) {
    SCOPED_TRACE("depth " + std::to_string(int(depth)));
    TerminalRenderer renderer(depth);
    Emulator term(25, 80);
    const std::string bytes = renderer.frame(screen, 25, {25, 80});
    term.feed(bytes);
    for (int p : sgr_parameters(bytes)) {
      if (depth == ColourDepth::Mono) {
        EXPECT_TRUE(p == 0 || p == 2 || p == 7 || p == 22 || p == 27 || p == 39 || p == 49) << p;
      }
      if (depth == ColourDepth::Ansi8) {
        EXPECT_TRUE(p <= 2 || p == 22 || (p >= 30 && p <= 37) || (p >= 39 && p <= 47) || p == 49) << p;
      }
      if (depth == ColourDepth::Ansi16) {
        EXPECT_TRUE(p <= 2 || p == 22 || (p >= 30 && p <= 37) || (p >= 39 && p <= 47) || p == 49 ||
                    (p >= 90 && p <= 97) || (p >= 100 && p <= 107))
            << p;
      }
    }
    for (int i = 0; i < 800; ++i) {
      const int upper = i % 16, lower = i / 16 % 16;
      const Shown s = term.at(i / 40, 20 + i % 40);
      const TwoBlocks got = shown_blocks(depth, s);
      const std::string where = "cell " + std::to_string(i) + ": " + std::to_string(upper) + " over " +
                                std::to_string(lower);
      if (depth == ColourDepth::Mono) {
        const char32_t want = upper && lower ? U'\u2588' : upper ? U'\u2580' : lower ? U'\u2584' : U' ';
        ASSERT_EQ(s.glyph, want) << where;
        ASSERT_EQ(s.fg, kDefault) << where;
        ASSERT_EQ(s.bg, kDefault) << where;
        continue;
      }
      if (depth == ColourDepth::Ansi8 && upper >= 8 && lower >= 8 && upper != lower) {
        ASSERT_TRUE((got.upper == upper && got.lower == lower - 8) || (got.upper == upper - 8 && got.lower == lower))
            << where;
        continue;
      }
      ASSERT_EQ(got.upper, upper) << where;
      ASSERT_EQ(got.lower, lower) << where;
    }
  }
}

// The hint is the machine's grey on black at every depth, never the
// terminal's own colours, which a light theme makes black on white (or
// black on the black the picture is drawn in); without colours it is the
// terminal's own text, which shows on any theme.
TEST(TerminalRenderer, TheHintIsGreyOnBlackAtEveryColourDepth) {
  Running k4;
  for (ColourDepth depth : {ColourDepth::TrueColour, ColourDepth::Indexed256, ColourDepth::Ansi16,
                            ColourDepth::Ansi8, ColourDepth::Mono}) {
    SCOPED_TRACE("depth " + std::to_string(int(depth)));
    for (TerminalSize size : {TerminalSize{27, 80}, TerminalSize{25, 80}}) {  // below, beside
      TerminalRenderer renderer(depth);
      Emulator term(size.rows, size.columns);
      term.feed(renderer.frame(k4.screen(), k4.focus(), size));
      int letters = 0;
      for (int r = 0; r < size.rows; ++r)
        for (int c = 0; c < size.columns; ++c) {
          if (c >= 20 && c < 60 && r >= (size.rows - 25) / 2 && r < (size.rows - 25) / 2 + 25) continue;
          const Shown s = term.at(r, c);
          if (s.glyph == U' ') continue;
          ++letters;
          if (depth == ColourDepth::Mono) {
            ASSERT_EQ(s.fg, kDefault);
            ASSERT_EQ(s.bg, kDefault);
          } else {
            ASSERT_EQ(palette_index(depth, s, true), kHintColour) << r << "," << c;
            ASSERT_EQ(palette_index(depth, s, false), kHintBackground) << r << "," << c;
          }
        }
      EXPECT_GE(letters, 30) << "the hint is there";
    }
  }
}

// Where the character set has no half blocks, each block is a cell of its
// colour: 40 rows of blocks and the four text rows, glyphs the set lacks
// shown as '?', and every byte sent one that the set has.
TEST(TerminalRenderer, WithoutHalfBlocksEachBlockIsACell) {
  Screen screen = every_pair_of_colours();
  screen.set_text_window(22, 25);
  screen.move_cursor(24, 1);
  screen.print_text("]\x01\xDF\x82x");  // a smiley, an upper half block, an e acute
  TerminalCaps caps;
  caps.depth = ColourDepth::Ansi16;
  caps.unicode = caps.half_blocks = false;
  caps.charset = single_byte_charset("ANSI_X3.4-1968");
  TerminalRenderer renderer(caps);
  Emulator term(44, 80, false);
  const std::string bytes = renderer.frame(screen, 24, {44, 80});
  for (unsigned char b : bytes) ASSERT_LT(b, 0x80) << "a byte outside ASCII";
  term.feed(bytes);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const int i = y / 2 * 40 + x;
      const Shown s = term.at(y, 20 + x);
      ASSERT_EQ(s.glyph, U' ') << y << "," << x;
      ASSERT_EQ(palette_index(caps.depth, s, false), y % 2 ? i / 16 % 16 : i % 16) << y << "," << x;
    }
  EXPECT_EQ(row_text(term, 42, 80).substr(0, 25), std::string(20, ' ') + "]???x");

  // A Latin-1 terminal has the e acute.
  EXPECT_EQ(single_byte_charset("ISO-8859-1")->at(U'\u00E9'), '\xE9');
  EXPECT_EQ(single_byte_charset("ISO-8859-1")->count(U'\u2580'), 0u);
}

}  // namespace
}  // namespace k4
