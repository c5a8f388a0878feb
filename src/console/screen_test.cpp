/*
 * Drives Screen through its public calls and checks what can be read back: cells, cursor, counters
 * and pixels. Tests build their own screens, text ones mostly with the window on rows 1-25 and
 * graphics ones mostly with a four-row window below a drawing viewport. Fixed cases sit in tables
 * of inputs and expected results; two random tests instead compare the screen with a separate
 * calculation and with a second screen given the same steps. Reading pixels paints any glyphs
 * still waiting, so the point at which a test reads them decides whether later scrolls move
 * painted pixels or only cells and their marks.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "console/font.h"

namespace k4 {
namespace {

// A text-mode screen with the window 1-25, as the machine uses it.
Screen text_screen() {
  Screen s;
  // The mode comes first: set_display_mode resets the window to rows 1-24 and would undo a window
  // set before it.
  s.set_display_mode(DisplayMode::TextMode);
  s.set_text_window(1, 25);
  return s;
}

// Graphics mode with the four-row text window and the block viewport.
Screen graphics_screen() {
  Screen s;
  // Must precede set_viewport, which does nothing outside graphics mode, and set_text_window,
  // whose window the switch would reset.
  s.set_display_mode(DisplayMode::GraphicsMode);
  s.set_text_window(22, 25);
  // Edges are inclusive, so this is 241 by 161 pixels. The window's row 22 starts at pixel row 8 *
  // 21 = 168, below the viewport's last row 160, so boxes and window text do not touch.
  s.set_viewport(40, 0, 280, 160);
  return s;
}

// Trailing blanks are cut, so an untouched row and a row of written spaces both give "". Leading
// and inner blanks stay, and the length read follows the screen's current width.
std::string row_text(const Screen& s, int row) {
  std::string out;
  for (int c = 1; c <= s.width(); ++c) out += char(s.cell(row, c));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Going through pixels() paints waiting glyphs first, so text counts too, and a scroll after this
// call has painted pixels to move.
int count_colour(const Screen& s, std::uint8_t colour) {
  int n = 0;
  for (auto p : s.pixels()) n += p == colour;
  return n;
}

// Forty characters leave the cursor at column 41, the pending wrap, still on row 10. The line end
// then makes the only move; if the wrap were also carried out, the row would be 12.
TEST(ScreenText, FortyCharactersThenLineEndAdvanceOneRow) {
  Screen s = text_screen();
  s.move_cursor(10, 1);
  s.print_line(std::string(40, 'x'));
  EXPECT_EQ(row_text(s, 10), std::string(40, 'x'));
  EXPECT_EQ(s.row(), 11);
  EXPECT_EQ(s.column(), 1);
}

// One character fits at column 40 (room 40 - 40 + 1 = 1), so the fit rule does not move it. Only
// the line end scrolls, which is why the z is on row 24 and not 23.
TEST(ScreenText, LineEndOnBottomRowScrollsOnce) {
  Screen s = text_screen();
  s.move_cursor(1, 1);
  s.print_text("top");
  s.move_cursor(25, 40);
  s.print_line("z");
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.cell(24, 40), 'z');
  EXPECT_EQ(row_text(s, 25), "");
  EXPECT_EQ(row_text(s, 1), "");  // "top" scrolled away
}

// Length 0 never exceeds the room left, so the fit rule cannot move an empty text; print_line
// still adds its own line end.
TEST(ScreenText, EmptyTexts) {
  Screen s = text_screen();
  s.move_cursor(3, 5);
  s.print_text("");
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.column(), 5);
  s.print_line("");
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.column(), 1);
}

// Room is 40 - column + 1: 3 at column 38, 5 at column 36, 1 at column 40. The third text gives
// its length because it starts with a zero byte, which would otherwise end it; code 0 is drawn
// like a glyph, so it counts and takes up a cell.
TEST(ScreenText, FitRule) {
  struct Case {
    int column;
    std::string text;
    int row_after, column_after;
  } cases[] = {
      {38, "abcde", 4, 6},          // does not fit: next row, columns 1-5
      {36, "abcde", 3, 41},         // fits exactly: pending wrap
      {40, std::string("\0a", 2), 4, 3},  // two characters at column 40
      {1, std::string(45, 'q'), 4, 6},    // from column 1 a long text just wraps
  };
  for (const Case& c : cases) {
    Screen s = text_screen();
    s.move_cursor(3, c.column);
    s.print_text(c.text);
    EXPECT_EQ(s.row(), c.row_after) << c.column << " " << c.text.size();
    EXPECT_EQ(s.column(), c.column_after) << c.column << " " << c.text.size();
  }
}

// After "abcd" and two blanks the cursor is at column 7 with room for 34, so 35 characters move
// together to row 6. The blanks do not show in row 5's text because row_text trims them.
TEST(ScreenText, FitRuleLooksAtTheWholeText) {
  Screen s = text_screen();
  s.move_cursor(5, 1);
  s.print_text("abcd");
  s.print_text("  ");
  s.print_line(std::string(35, 'x'));
  EXPECT_EQ(row_text(s, 5), "abcd");
  EXPECT_EQ(row_text(s, 6), std::string(35, 'x'));
}

// Starting in column 1, the text stays put and fills row 25. The 41st character wraps and scrolls
// the a's to row 24; the line end scrolls again, leaving them on row 23 and the b's on row 24.
TEST(ScreenText, FiftyCharactersOnBottomRowScrollTwice) {
  Screen s = text_screen();
  s.move_cursor(1, 1);
  s.print_text("marker");
  s.move_cursor(25, 1);
  s.print_line(std::string(40, 'a') + std::string(10, 'b'));
  EXPECT_EQ(row_text(s, 23), std::string(40, 'a'));
  EXPECT_EQ(row_text(s, 24), std::string(10, 'b'));
  EXPECT_EQ(row_text(s, 25), "");
  EXPECT_EQ(s.row(), 25);
}

// The texts that ran past a row's end are kept whole, for a reader of
// the screen: the machine may write over the rows they ran on to at once.
TEST(ScreenText, TextsThatRunOnAreKeptWhole) {
  // Only a wrap in the middle of a text counts. The move made by the fit rule and the line end of
  // print_line go to the next row without counting, and a text that wraps twice, like the 100
  // characters, is still kept once.
  struct Case {
    const char* what;
    int column;
    std::string text;
    bool kept;
  } cases[] = {
      {"41 characters from column 1", 1, std::string(41, 'a'), true},
      {"exactly 40: the row is full, nothing runs on", 1, std::string(40, 'b'), false},
      {"moved whole to the next row", 38, "abcde", false},
      {"100 characters, over three rows", 1, std::string(100, 'c'), true},
      {"a short text", 1, "short", false},
  };
  for (const Case& c : cases) {
    // A fresh screen for each case, so the count can only be 0 or 1 and the kept text is number 0.
    Screen s = text_screen();
    s.move_cursor(3, c.column);
    s.print_line(c.text);
    EXPECT_EQ(s.ran_on_count(), c.kept ? 1u : 0u) << c.what;
    EXPECT_EQ(s.ran_on(0), c.kept ? c.text : "") << c.what;
  }
  // Kept while among the latest; the count goes on.
  Screen s = text_screen();
  // Eleven texts go round eight places, so numbers 8, 9 and 10 overwrite 0, 1 and 2. Number 3 is
  // the oldest left (11 - 3 = 8), number 2 is just too old, and number 11 has not been printed
  // yet.
  for (int i = 0; i < Screen::kRanOnKept + 3; ++i) s.print_line(std::to_string(i) + std::string(45, 'x'));
  EXPECT_EQ(s.ran_on_count(), static_cast<std::uint64_t>(Screen::kRanOnKept + 3));
  EXPECT_EQ(s.ran_on(2), "");
  EXPECT_EQ(s.ran_on(3), "3" + std::string(45, 'x'));
  EXPECT_EQ(s.ran_on(Screen::kRanOnKept + 2), std::to_string(Screen::kRanOnKept + 2) + std::string(45, 'x'));
  EXPECT_EQ(s.ran_on(Screen::kRanOnKept + 3), "");
}

TEST(ScreenText, ControlCodes) {
  Screen s = text_screen();
  s.move_cursor(2, 2);
  // A tab writes one blank and goes on until column - 1 is a multiple of 8: from column 2 to 9.
  // The next one starts on a stop, and because its first blank is unconditional it moves a full
  // eight columns to 17.
  s.print_text("\t");
  EXPECT_EQ(s.column(), 9);
  s.print_text("\t");
  EXPECT_EQ(s.column(), 17);
  EXPECT_EQ(row_text(s, 2), "");  // blanks only

  const auto bells = s.bells();
  const auto version = s.version();
  s.print_text("\a");
  EXPECT_EQ(s.bells(), bells + 1);
  // The version counts changes to what is shown, and a bell changes neither cells nor cursor.
  EXPECT_EQ(s.version(), version);
  EXPECT_EQ(s.column(), 17);

  s.print_text("\b");  // a glyph like any other
  EXPECT_EQ(s.cell(2, 17), 8);
  EXPECT_EQ(s.column(), 18);

  s.print_text("\v");
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.cell(2, 17), 8);  // 11 clears nothing

  s.print_text("\f");
  EXPECT_EQ(s.cell(2, 17), ' ');  // 12 blanks the window
}

TEST(ScreenText, CursorMovesAtTheEdges) {
  struct Case {
    int row, column;
    std::uint8_t code;
    int row_after, column_after;
  } cases[] = {
      {5, 10, 28, 5, 11}, {5, 40, 28, 6, 1},   {25, 40, 28, 25, 40}, {5, 10, 29, 5, 9},
      {5, 1, 29, 4, 40},  {1, 1, 29, 1, 1},    {5, 10, 30, 4, 10},   {1, 10, 30, 1, 10},
      {5, 10, 31, 6, 10}, {25, 10, 31, 25, 10},
  };
  for (const Case& c : cases) {
    Screen s = text_screen();
    s.move_cursor(c.row, c.column);
    // A text of one code fits even at column 40, so the fit rule leaves the cursor alone and the
    // result is the code's own doing.
    s.print_text(std::string(1, char(c.code)));
    EXPECT_EQ(s.row(), c.row_after) << int(c.code) << " at " << c.row << "," << c.column;
    EXPECT_EQ(s.column(), c.column_after) << int(c.code) << " at " << c.row << "," << c.column;
  }
}

// The pending wrap is reached inside one text: a text that starts in column
// 1 is never moved by the fit rule.
TEST(ScreenText, CursorMovesInThePendingWrap) {
  struct Case {
    int row;
    char code;
    int row_after, column_after;
  } cases[] = {
      {5, '\x1c', 6, 1},    // right: as from the last column
      {25, '\x1c', 25, 41},  // ...but not below the window: the wrap stays
      {5, '\x1d', 5, 40},   // left
      {5, '\x1e', 4, 41},   // up keeps the pending wrap
      {5, '\x1f', 6, 41},   // down too
      {5, '\t', 6, 9},      // a tab's first blank wraps first
  };
  for (const Case& c : cases) {
    Screen s = text_screen();
    s.move_cursor(c.row, 1);
    // The 40 letters leave no room in the row, so the last code is acted on at column 41. Left
    // gives min(41 - 1, 40) = 40, while a tab wraps to row 6 and then fills columns 1-8.
    s.print_text(std::string(40, 'x') + c.code);
    EXPECT_EQ(s.row(), c.row_after) << int(c.code);
    EXPECT_EQ(s.column(), c.column_after) << int(c.code);
  }
}

TEST(ScreenText, MoveCursorClampsOutsideItsRange) {
  Screen s = graphics_screen();
  // Row 3 is above the window 22-25 and is held at 22. Row 25 is the one row that the window does
  // not clamp.
  s.move_cursor(3, 0);
  EXPECT_EQ(s.row(), 22);
  EXPECT_EQ(s.column(), 1);
  s.move_cursor(25, 99);
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.column(), 40);
  Screen t = text_screen();
  t.move_cursor(-7, 5);
  EXPECT_EQ(t.row(), 1);
}

TEST(ScreenModes, TextModeAlwaysSwitchesGraphicsOnlyOnce) {
  Screen s = text_screen();
  s.print_text("hello");
  s.set_display_mode(DisplayMode::TextMode);
  EXPECT_EQ(row_text(s, 1), "");
  // The switch blanks even when the mode is unchanged, and puts the window back to 1-24 in place
  // of the helper's 1-25.
  EXPECT_EQ(s.window_bottom(), 24);
  EXPECT_EQ(s.row(), 1);

  Screen g = graphics_screen();
  g.fill_box(0, 0, 6, 4, 4);
  g.move_cursor(23, 5);
  g.print_text("hi");
  // A repeated graphics request returns before touching anything, so box, text, cursor and window
  // must all survive it.
  g.set_display_mode(DisplayMode::GraphicsMode);
  EXPECT_EQ(g.pixel(40, 0), 4);
  EXPECT_EQ(g.cell(23, 5), 'h');
  EXPECT_EQ(g.row(), 23);
  EXPECT_EQ(g.window_top(), 22);
  // Setting the same window again homes the cursor but draws nothing, so the box stays.
  g.set_text_window(22, 25);
  EXPECT_EQ(g.row(), 22);
  EXPECT_EQ(g.column(), 1);
  EXPECT_EQ(g.pixel(40, 0), 4);
}

TEST(ScreenModes, ClearScreenBlanksWindowAndLastRow) {
  Screen s;  // start-up: 80 columns, window 1-24
  EXPECT_EQ(s.width(), 80);
  // Row 25 is outside the start-up window 1-24, so the cursor gets there only by the exception for
  // that row, and clear_screen has to blank it separately from the window.
  s.move_cursor(25, 1);
  s.print_text("bottom");
  s.move_cursor(3, 70);
  s.print_text("x");
  s.clear_screen();
  EXPECT_EQ(s.cell(25, 1), ' ');
  EXPECT_EQ(s.cell(3, 70), ' ');
  EXPECT_EQ(s.row(), 1);
}

TEST(ScreenGraphics, TextIsDrawnIntoThePixels) {
  Screen s = graphics_screen();
  s.move_cursor(22, 1);
  s.print_text("A");
  // Row 22 begins at pixel row 168. In a glyph row the top bit, 0x80, is the leftmost pixel.
  const Glyph& g = glyph('A');
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(s.pixel(x, 168 + y), (g[y] & (0x80 >> x)) ? 15 : 0) << x << "," << y;
}

TEST(ScreenGraphics, SevenLineEndsClearTheWindowAndKeepThePicture) {
  Screen s = graphics_screen();
  s.fill_box(0, 0, 240, 160, 9);
  const int picture = count_colour(s, 9);
  s.move_cursor(22, 1);
  for (int r = 0; r < 4; ++r) s.print_line(std::string(40, '#'));
  // This read also paints the waiting text, so the scrolls below have to move and blank real
  // pixels rather than marks alone.
  EXPECT_GT(count_colour(s, 15), 0);
  s.move_cursor(22, 1);
  // From row 22, three line ends bring the cursor to row 25 and the other four scroll, once for
  // each row of the window.
  for (int i = 0; i < 7; ++i) s.print_line("");
  for (int r = 22; r <= 25; ++r) EXPECT_EQ(row_text(s, r), "");
  EXPECT_EQ(count_colour(s, 15), 0);
  EXPECT_EQ(count_colour(s, 9), picture);
  for (int y = 0; y < 168; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.pixel(x, y), (x >= 40 && x <= 280 && y <= 160) ? 9 : 0);
}

TEST(ScreenGraphics, ScrollMovesTextPixelsUp) {
  Screen s = graphics_screen();
  s.move_cursor(25, 1);
  s.print_text("A");
  // The A has not been painted yet when this scrolls. Its mark moves up with its cell, so the
  // glyph is painted in pixel rows 184-191 and rows 192-199 stay black.
  s.print_line("");  // scrolls: the A is now on row 24
  EXPECT_EQ(s.cell(24, 1), 'A');
  const Glyph& g = glyph('A');
  for (int y = 0; y < 8; ++y) EXPECT_EQ(s.pixel(1, 184 + y), (g[y] & 0x40) ? 15 : 0);
  for (int y = 192; y < 200; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.pixel(x, y), 0);
}

// Pixels drawn by one fill_box, as a rectangle in screen coordinates.
struct Rect {
  // Holds four edges, unlike the Rect in rect.h, which holds a corner and a size; a width here is
  // right - left + 1.
  int left, top, right, bottom;  // inclusive; left > right means nothing
};

// Expects a screen that was black before the box. With left > right no pixel counts as inside, so
// the whole surface must be 0. The assertion stops at the first wrong pixel and leaves only this
// function, not the calling test.
void expect_only(const Screen& s, Rect r, std::uint8_t colour) {
  for (int y = 0; y < kPixelHeight; ++y)
    for (int x = 0; x < kPixelWidth; ++x) {
      const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
      ASSERT_EQ(s.pixel(x, y), inside ? colour : 0) << "pixel " << x << "," << y;
    }
}

// Expected edges are the rounded corners plus the viewport's origin (40, 0), then clipped. Ties go
// to even: 1.5 to 7.5 becomes 2 to 8, screen columns 42-48, while 4.5 to 10.5 becomes 4 to 10,
// columns 44-50. A box from 240 to 246 keeps only column 280.
TEST(ScreenGraphics, FillBoxIsClippedToTheViewport) {
  struct Case {
    float x1, y1, x2, y2;
    Rect drawn;
  } cases[] = {
      {0, 0, 6, 4, {40, 0, 46, 4}},
      {6, 4, 0, 0, {40, 0, 46, 4}},
      {234, 156, 240, 160, {274, 156, 280, 160}},
      {240, 0, 246, 4, {280, 0, 280, 4}},
      {0, 160, 6, 164, {40, 160, 46, 160}},
      {-6, 0, 0, 4, {40, 0, 40, 4}},
      {30, -4, 36, 0, {70, 0, 76, 0}},
      {6, 0, 6, 4, {46, 0, 46, 4}},
      {1.5f, 0, 7.5f, 4, {42, 0, 48, 4}},
      {4.5f, 0, 10.5f, 4, {44, 0, 50, 4}},
      {-1e30f, -1e30f, 1e30f, 1e30f, {40, 0, 280, 160}},
      {30, -8, 36, -4, {1, 1, 0, 0}},
      {-12, 0, -6, 4, {1, 1, 0, 0}},
      {-48, 0, -42, 4, {1, 1, 0, 0}},
      {246, 0, 252, 4, {1, 1, 0, 0}},
      {0, 164, 6, 168, {1, 1, 0, 0}},
      {3e38f, 0, 3.4e38f, 4, {1, 1, 0, 0}},
      {INFINITY, 0, 6, 4, {1, 1, 0, 0}},
      {NAN, 0, 6, 4, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    Screen s = graphics_screen();
    s.fill_box(c.x1, c.y1, c.x2, c.y2, 4);
    expect_only(s, c.drawn, 4);
  }
}

// Corners of every size: halves and near-halves, around 2^23 and 2^24
// where floats stop having fractions, huge ones, and arbitrary bit patterns.
float some_coordinate(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> small(-400, 700);
  switch (kind(random)) {
    case 0: return static_cast<float>(small(random));
    case 1: return static_cast<float>(small(random)) + 0.5f;
    // The nearest float to one side of a half, where rounding must no longer treat the value as a
    // tie.
    case 2: return std::nextafter(static_cast<float>(small(random)) + 0.5f, small(random) < 150 ? -1e9f : 1e9f);
    case 3: return std::ldexp(static_cast<float>(small(random)) / 700.0f, std::uniform_int_distribution<int>(0, 40)(random));
    // Just below 2^23 floats still step by 0.5, from there on by 1, so this straddles the point
    // where the rounding in screen.cpp starts to hold values.
    case 4: return (small(random) < 150 ? -1.0f : 1.0f) * (0x1p23f + static_cast<float>(small(random)) / 2.0f);
    default: {
      // Any bit pattern can come up, including NaN, infinities and denormals; memcpy turns the
      // bits into a float without converting their value.
      std::uint32_t bits = static_cast<std::uint32_t>(random());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }
}

// What fill_box draws, worked out in double precision: the rectangle in
// screen pixels, or left > right for nothing.
Rect expected_box(const Viewport& v, float x1, float y1, float x2, float y2) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return {1, 1, 0, 0};
  const double ax = std::nearbyint(double(x1)) + v.left, bx = std::nearbyint(double(x2)) + v.left;
  const double ay = std::nearbyint(double(y1)) + v.top, by = std::nearbyint(double(y2)) + v.top;
  const double left = std::max(std::min(ax, bx), double(v.left)), right = std::min(std::max(ax, bx), double(v.right));
  const double top = std::max(std::min(ay, by), double(v.top)), bottom = std::min(std::max(ay, by), double(v.bottom));
  if (left > right || top > bottom) return {1, 1, 0, 0};
  // The edges now lie within the viewport, so the conversions to int are exact.
  return {int(left), int(top), int(right), int(bottom)};
}

TEST(ScreenGraphics, FillBoxIsExactForAnyCorner) {
  std::mt19937 random(20261224);
  Screen s = graphics_screen();
  for (int i = 0; i < 3000; ++i) {
    const float x1 = some_coordinate(random), y1 = some_coordinate(random);
    const float x2 = some_coordinate(random), y2 = some_coordinate(random);
    // Hexadecimal floats show the exact value, so a failing corner can be typed back in without
    // loss.
    SCOPED_TRACE(testing::Message() << std::hexfloat << x1 << "," << y1 << " " << x2 << "," << y2);
    const Rect want = expected_box(s.viewport(), x1, y1, x2, y2);
    s.fill_box(x1, y1, x2, y2, 4);
    // Only the rectangle changed; it is undone for the next case.
    int drawn = 0;
    for (int y = 0; y < kPixelHeight; ++y)
      for (int x = 0; x < kPixelWidth; ++x) {
        const bool inside = x >= want.left && x <= want.right && y >= want.top && y <= want.bottom;
        // FAIL ends the whole test, because wrong pixels left behind would spoil the cases that
        // follow on the same screen.
        if (s.pixel(x, y) != (inside ? 4 : 0)) FAIL() << "pixel " << x << "," << y;
        drawn += inside;
      }
    // The same corners give the same box, so drawing it in colour 0 brings back the black surface
    // the next case expects.
    if (drawn) s.fill_box(x1, y1, x2, y2, 0);
  }
}

TEST(ScreenGraphics, ColourIsTakenModulo256) {
  struct Case {
    int colour;
    std::uint8_t drawn;
  } cases[] = {{0, 0}, {4, 4}, {15, 15}, {16, 15}, {255, 15}, {256, 0},
               {257, 1}, {-1, 15}, {-2, 15}, {-256, 0}, {-255, 1}};
  for (const Case& c : cases) {
    Screen s = graphics_screen();
    // Edges are inclusive, so equal corners draw one pixel, at the viewport's origin (40, 0). For
    // the colours, -2 has low byte 254 and draws 15, while -255 has low byte 1 and draws 1.
    s.fill_box(0, 0, 0, 0, c.colour);
    EXPECT_EQ(s.pixel(40, 0), c.drawn) << c.colour;
  }
}

TEST(ScreenGraphics, LaterBoxWinsAndViewportSetsNothing) {
  Screen s = graphics_screen();
  s.fill_box(0, 0, 6, 4, 4);
  // Shares its first column, x = 6, with the box before: screen column 46 must take the later
  // colour and column 45 keep the earlier one.
  s.fill_box(6, 0, 12, 4, 2);
  EXPECT_EQ(s.pixel(46, 2), 2);
  EXPECT_EQ(s.pixel(45, 2), 4);
  // A copy, since auto drops the reference; a reference would compare the surface with itself.
  const auto before = s.pixels();
  s.set_viewport(40, 0, 280, 160);
  EXPECT_EQ(s.pixels(), before);
}

TEST(ScreenGraphics, FreshGraphicsViewportIsTheWholeScreen) {
  Screen s;
  s.set_display_mode(DisplayMode::GraphicsMode);
  s.fill_box(0, 0, 1000, 1000, 1);
  EXPECT_EQ(count_colour(s, 1), kPixelWidth * kPixelHeight);
  // The detour through text mode is needed: asking for graphics while in graphics would leave the
  // colour 1 in place.
  s.set_display_mode(DisplayMode::TextMode);
  s.set_display_mode(DisplayMode::GraphicsMode);
  EXPECT_EQ(count_colour(s, 0), kPixelWidth * kPixelHeight);
}

}  // namespace
}  // namespace k4

namespace k4 {
namespace {

// Graphics text is painted into the pixels when they are read: a screen
// read after every step and one read now and then must never differ, over
// random text (control codes too), line ends that scroll, windows, fills
// that reach into the text rows, and clearing. The blank glyph is blank,
// so that a blanked row is black.
TEST(ScreenGraphics, TextPaintedLateIsTextPaintedAtOnce) {
  // A mode switch zeroes the pixels without marking any cell, while blanking rows marks their
  // cells to be painted as blank glyphs. The two agree only if that glyph has no ink.
  EXPECT_EQ(glyph(' '), Glyph{});
  std::mt19937 random(2718);
  // Gives 0 to n - 1, for n of at least 1. A plain remainder of the generator's output gives the
  // same steps with any standard library, which its distributions do not promise.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 40; ++round) {
    Screen at_once = graphics_screen(), late = graphics_screen();
    // Reading at_once after each step leaves it no glyphs waiting, while late gathers them until a
    // fill or a comparison. Random values must be drawn before the call: drawn inside the step,
    // they would differ between the two screens.
    auto both = [&](auto&& step) {
      step(at_once);
      step(late);
      (void)at_once.pixels();
    };
    for (int step = 0; step < 300; ++step) {
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {
          std::string text(static_cast<std::size_t>(pick(60)), ' ');
          // About a quarter of the codes are 0-31, the rest 32-255. Lengths of 0-59 cover empty
          // texts and ones longer than a row.
          for (char& c : text) c = static_cast<char>(pick(4) == 0 ? pick(32) : 32 + pick(224));
          const bool line = pick(2);
          both([&](Screen& s) { line ? s.print_line(text) : s.print_text(text); });
          break;
        }
        case 3: {
          // Goes past the valid range on purpose of clamping: columns 41 and 42, and rows outside
          // the window. Row 25 is kept even below the window, where the next line end scrolls the
          // window and returns the cursor to its bottom row.
          const int row = 1 + pick(25), column = 1 + pick(42);
          both([&](Screen& s) { s.move_cursor(row, column); });
          break;
        }
        case 4: {
          // With top at 25 this is pick(1), which is 0, so the window is never upside down.
          const int top = 1 + pick(25), bottom = top + pick(26 - top);
          both([&](Screen& s) { s.set_text_window(top, bottom); });
          break;
        }
        case 5: {
          const int x1 = pick(330) - 5, y1 = pick(210) - 5, x2 = pick(330) - 5, y2 = pick(210) - 5;
          both([&](Screen& s) { s.set_viewport(x1, y1, x2, y2); });
          break;
        }
        case 6: {
          const float x1 = float(pick(330) - 5), y1 = float(pick(210) - 5);
          const float x2 = x1 + float(pick(40)), y2 = y1 + float(pick(20));
          const int colour = pick(16);
          // A fill paints waiting glyphs before it draws, so the box must cover text printed
          // earlier on both screens.
          both([&](Screen& s) { s.fill_box(x1, y1, x2, y2, colour); });
          break;
        }
        default: {
          // Both screens are already in graphics mode, so the request made one time in eight must
          // change nothing; otherwise the window and row 25 are cleared.
          const bool anew = pick(8) == 0;
          both([&](Screen& s) { anew ? s.set_display_mode(DisplayMode::GraphicsMode) : s.clear_screen(); });
        }
      }
      // late is read in about one step of ten, so marks live through several scrolls and clears;
      // the last step is always compared.
      if (pick(10) == 0 || step == 299) {
        ASSERT_EQ(late.cells(), at_once.cells()) << "round " << round << " step " << step;
        // Must match although the screens paint at different times: painting does not count as a
        // change.
        ASSERT_EQ(late.version(), at_once.version());
        ASSERT_TRUE(late.pixels() == at_once.pixels()) << "round " << round << " step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace k4
