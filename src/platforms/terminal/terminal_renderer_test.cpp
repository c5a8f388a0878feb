// The renderer's bytes fed into a real terminal emulator (libvterm): what
// the emulator then shows must be the machine's screen.
#include "platforms/terminal/terminal_renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>

#include "console/cp437.h"
#include "shell/machine.h"

namespace k4 {
namespace {

struct Shown {
  char32_t glyph;
  std::uint32_t fg, bg;  // 0xRRGGBB; kDefault for the emulator's own colour
};
constexpr std::uint32_t kDefault = 0xFFFFFFFF;

class Emulator {
 public:
  Emulator(int rows, int columns) : vt_(vterm_new(rows, columns), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  void feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  // Row and column 0-based.
  Shown at(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return Shown{cell.chars[0] ? cell.chars[0] : U' ', rgb(cell.fg, true), rgb(cell.bg, false)};
  }

 private:
  std::uint32_t rgb(VTermColor colour, bool fg) const {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return kDefault;
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return std::uint32_t(colour.rgb.red) << 16 | std::uint32_t(colour.rgb.green) << 8 | colour.rgb.blue;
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
  EXPECT_EQ(term.at(24, 20).bg, kDefault) << "24 rows of picture on 25";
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

TEST(TerminalRenderer, ResizingRedrawsEverythingAndTooNarrowShowsAMessage) {
  Running k4;
  k4.line("print \"resize\"");
  TerminalRenderer renderer(ColourDepth::TrueColour);
  Emulator narrow(25, 30);
  narrow.feed(renderer.frame(k4.screen(), k4.focus(), {25, 30}));
  std::string message;
  for (int c = 0; c < 30; ++c) message += static_cast<char>(narrow.at(12, c).glyph);
  EXPECT_NE(message.find("40 columns"), std::string::npos) << message;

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

}  // namespace
}  // namespace k4
