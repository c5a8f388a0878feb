/*
 * Drives the statement decoder, the executor and the program store together and checks what they
 * leave on a screen. A test either hands over a typed line, which goes through execute_immediate,
 * or fills the store and lets continue_run walk it in slices. Both ways share one screen, one
 * machine state and one row counter, so the order of the lines inside a test matters. Results are
 * read back as text cells, pixels, slots and the returned status. Most tables build a fresh
 * machine for each case, so that no case depends on the one before.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/convert.h"
#include "interpreter/executor.h"

namespace k4 {
namespace {

// The interpreter over a text-mode screen, without the line editor: lines
// are handed over as if typed, and output is read off the cells.
struct Rig {
  Screen screen;
  MachineState state;
  ProgramStore store;
  // Built from references to the three members above it, so it has to stay declared after them:
  // members are constructed in declaration order.
  Executor executor{state, store, screen};
  // What the last immediate line did, and the row bookkeeping it moves.
  bool recognised = false;
  int input_row = 4;  // as after start-up

  // The window spans rows 1-25, the same rows output() reads back.
  Rig() {
    screen.set_display_mode(DisplayMode::TextMode);
    screen.set_text_window(1, 25);
  }
  // Lower-cases first because the executor expects that of its caller, and writes the row back so
  // that successive calls carry on from each other. The result is true when the line asks to
  // leave.
  bool immediate(const std::string& line) {
    const Outcome outcome = executor.execute_immediate(lower_case(line), input_row);
    recognised = outcome.recognised;
    input_row = outcome.row;
    return outcome.leave;
  }
  // max_steps is looked at after a slice, not inside it: run(50) still performs a slice of 1000
  // steps before it gives up. A run given up this way returns BudgetSpent and the executor still
  // counts as running.
  Executor::RunStatus run(std::uint64_t max_steps = 1'000'000) {
    executor.begin_run(input_row);
    std::uint64_t steps = 0;
    for (;;) {
      const auto status = executor.continue_run(1000);
      steps += executor.steps_taken();
      if (status != Executor::RunStatus::BudgetSpent || steps >= max_steps) {
        input_row = executor.row();
        return status;
      }
    }
  }
  // Writes straight into the store, past line entry and its lower-casing, so the texts must
  // already be lower case.
  void store_lines(std::initializer_list<std::pair<int, const char*>> lines) {
    for (auto [n, text] : lines) store.set(n, text);
  }
  // Trailing blanks are cut, so a printed blank at the end of a line cannot be seen here; leading
  // ones are kept.
  std::string row(int r) const {
    std::string out;
    for (int c = 1; c <= 40; ++c) out += char(screen.cell(r, c));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // Rows 1-25 that hold something, joined with "|".
  std::string output() const {
    // Empty rows are dropped, so this shows the order of the output but not the rows it stands on.
    std::string out;
    for (int r = 1; r <= 25; ++r)
      if (!row(r).empty()) out += (out.empty() ? "" : "|") + row(r);
    return out;
  }
};

// One character after the number is dropped whatever it is, which is why "10print" stores "rint"
// and "10.5 x" stores "5 x". A numbered line begins with a digit, so decode_statement finds no
// statement in it and nothing is executed as well.
TEST(LineEntry, StoresReplacesAndDeletes) {
  struct Case {
    const char* typed;
    int slot;
    const char* stored;  // nullptr: "Out of memory"
  } cases[] = {
      {"10 print \"x\"", 10, "print \"x\""},
      {"10print", 10, "rint"},
      {"20 PRINT \"Hi\"", 20, "print \"hi\""},
      {"6500 x", 6500, "x"},
      {"0010 x", 10, "x"},
      {"0 x", 0, "x"},
      {"10.5 x", 10, "5 x"},
      {"6501 x", -1, nullptr},
      {"000010 x", -1, nullptr},
      {"1234567", -1, nullptr},
      {"999999", -1, nullptr},
      {"99999% x", -1, nullptr},
  };
  for (const Case& c : cases) {
    Rig rig;
    // The cursor decides where a message appears; input_row is separate bookkeeping and still
    // stands at 4.
    rig.screen.move_cursor(6, 1);
    rig.immediate(c.typed);
    // Holds for refused lines too: "Out of memory" still counts as a recognised line.
    EXPECT_TRUE(rig.recognised) << c.typed;
    if (c.stored) {
      EXPECT_EQ(rig.store.slot(c.slot), c.stored) << c.typed;
      EXPECT_EQ(rig.store.line_count(), 1) << c.typed;
      EXPECT_EQ(rig.output(), "") << c.typed;
    } else {
      EXPECT_EQ(rig.store.line_count(), 0) << c.typed;
      EXPECT_EQ(rig.row(6), "Out of memory") << c.typed;
      EXPECT_EQ(rig.input_row, 5) << c.typed;
    }
  }
}

// Blank or tab after the number still means deletion, and "000010" is accepted here although the
// same digits followed by a text are refused above.
TEST(LineEntry, NumberAloneDeletes) {
  for (const char* typed : {"10", "10 ", "000010", "10\t"}) {
    Rig rig;
    rig.store.set(10, "print");
    rig.immediate(typed);
    EXPECT_EQ(rig.store.slot(10), "") << typed;
  }
}

// The run passes over slots without a statement with this; it must see
// every statement across the 64-slot words and never one at or after last.
TEST(ProgramStore, NextStatement) {
  ProgramStore store;
  // 63, 64 and 127 sit at the edges of the 64-slot words, 4000 follows a long empty stretch, and
  // 6499 and 6500 lie on either side of the run's end.
  for (int n : {0, 63, 64, 127, 4000, 6499, 6500}) store.set(n, "print");
  store.set(5, "xyz");  // a text without a statement counts as none
  store.set(200, "gr");
  store.clear(200);
  // When nothing is found the answer is last itself: from 1 up to 63 gives 63 because the range
  // excludes it, not because slot 63 holds a statement. The row that starts at 128 also shows that
  // the cleared slot 200 is passed over.
  const struct {
    int from, last, want;
  } cases[] = {{0, 6501, 0},       {1, 6501, 63},      {63, 6501, 63},   {64, 6501, 64},
               {65, 6501, 127},    {128, 6501, 4000},  {4001, 6500, 6499}, {4001, 6499, 6499},
               {6500, 6501, 6500}, {6501, 6501, 6501}, {1, 63, 63},      {1, 2, 2},
               {128, 3999, 3999},  {10, 10, 10}};
  for (const auto& c : cases)
    EXPECT_EQ(store.next_statement(c.from, c.last), c.want) << c.from << " " << c.last;
  store.clear_all();
  EXPECT_EQ(store.next_statement(0, 6501), 6501);
}

TEST(Run, WalksTheStoreWithGotoAndEnd) {
  Rig rig;
  // Each print that must stay silent catches a different mistake: a jump ignored (20), an "end"
  // ignored (50), or the walk going past 6499 (6500).
  rig.store_lines({{10, "goto 30"}, {20, "print \"skipped\""}, {30, "print \"a\""}, {40, "end"},
                   {50, "print \"after end\""}, {6500, "print \"never\""}});
  rig.screen.move_cursor(2, 1);
  EXPECT_EQ(rig.run(), Executor::RunStatus::Finished);
  EXPECT_EQ(rig.output(), "a");
}

TEST(Run, Slot6500IsNeverRun) {
  Rig rig;
  // Slot 6500 can be stored and listed, but the counter reaching 6500 is what ends a run.
  rig.store_lines({{6500, "print \"never\""}, {6499, "print \"last\""}});
  rig.run();
  EXPECT_EQ(rig.output(), "last");
}

TEST(Run, JumpsOutsideTheStoreEndTheRun) {
  // These stop in different ways: 1e400 is infinite and fails the finite check, 6499.5 rounds to
  // 6500 and falls outside the slots, and 6500 equals the end value right after the jump.
  for (const char* target : {"goto -5", "goto 7000", "goto 6499.5", "goto 1e30", "goto 1e400",
                             "goto -1e400", "goto 6500", "goto &hffff"}) {
    Rig rig;
    rig.store_lines({{1, target}, {2, "print \"no\""}});
    EXPECT_EQ(rig.run(100000), Executor::RunStatus::Finished) << target;
    EXPECT_EQ(rig.output(), "") << target;
  }
}

TEST(Run, GotoForms) {
  struct Case {
    const char* jump;
    const char* printed;
  } cases[] = {
      {"goto 3", "c"},
      {"goto10", "a"},  // reads "0": slot 0
      {"goto", "a"},    // nothing after the word: slot 0 as well
      {"gotox", "a"},
      {"goto   3", "c"},
      {"goto 2.5", "b"},  // the counter keeps 1.5, +1 = 2.5, read as slot 2
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.store_lines({{0, "print \"a\""}, {1, c.jump}, {2, "print \"b\""}, {3, "print \"c\""}, {4, "end"}});
    rig.input_row = 0;
    rig.screen.move_cursor(1, 1);
    // slot 0 prints "a" first; then the jump, then what follows it.
    rig.run(50);
    const std::string out = rig.output();
    // Output is "a", the separator, then what the jump led to, so index 2 is the character wanted.
    // Jumps back to slot 0 loop for the whole slice and fill the screen with "a".
    ASSERT_GE(out.size(), 3u) << c.jump;
    EXPECT_EQ(out.substr(2, 1), c.printed) << c.jump << ": " << out;
  }
}

// The counter is the double from the text minus one, rounded once to
// single: 1.5000001508742571 - 1 lies just above a tie between two singles.
TEST(Run, GotoCounterIsRoundedOnce) {
  // The subtraction rounds up to 0.50000018, and adding 1 gives 1.50000024, so slots 2, 3 and 4
  // follow. The next sum is a tie that falls to 4.5, which reads slot 4 again; 5.5 then reads slot
  // 6 and steps over the "end". Rounding the text to single before subtracting would give
  // 1.50000012, then 2.5, and print "2" twice.
  Rig rig;
  rig.store_lines({{1, "goto 1.5000001508742571"}, {2, "print \"2\""}, {3, "print \"3\""},
                   {4, "print \"4\""}, {5, "end"}});
  rig.run(100);
  EXPECT_EQ(rig.output(), "2|3|4|4");
}

TEST(Run, NewEndsTheRunAndEndKorvelExits) {
  Rig rig;
  // "new" empties the store under the running program; the walk then finds no further statement
  // and reaches the end normally.
  rig.store_lines({{1, "new"}, {2, "print \"gone\""}});
  EXPECT_EQ(rig.run(), Executor::RunStatus::Finished);
  EXPECT_EQ(rig.output(), "");
  EXPECT_EQ(rig.store.line_count(), 0);

  Rig exits;
  exits.store_lines({{1, "end korvel"}, {2, "print \"no\""}});
  EXPECT_EQ(exits.run(), Executor::RunStatus::Exit);
  EXPECT_EQ(exits.output(), "");
}

TEST(Run, StopRequestEndsAnEndlessRun) {
  Rig rig;
  rig.executor.request_stop();  // nothing runs: dropped
  rig.store.set(5, "goto 5");
  rig.executor.begin_run(0);
  EXPECT_EQ(rig.executor.continue_run(10000), Executor::RunStatus::BudgetSpent);
  rig.executor.request_stop();
  EXPECT_EQ(rig.executor.continue_run(10000), Executor::RunStatus::Finished);
  // The stop is checked before a step is taken, so the slice that notices it uses none of its
  // budget.
  EXPECT_EQ(rig.executor.steps_taken(), 0u);
  EXPECT_FALSE(rig.executor.running());
  EXPECT_EQ(rig.store.slot(5), "goto 5");
  rig.executor.begin_run(0);  // a new run starts without the old request
  EXPECT_EQ(rig.executor.continue_run(10000), Executor::RunStatus::BudgetSpent);
}

// A run's budget counts the rows its output moves on to as well as its
// steps, so a list (a row a stored line) ends a slice early; where the
// slices end changes nothing of what the run does.
TEST(Run, PrintingUsesTheBudgetAndTheSlicesChangeNothing) {
  const auto listing = [](std::uint64_t budget, std::vector<std::uint64_t>* used) {
    // Held by pointer because Executor deletes its copy operations, so a Rig cannot be returned by
    // value from a named variable.
    auto rig = std::make_unique<Rig>();
    for (int n = 0; n < 300; ++n) rig->store.set(n, n % 3 == 0 ? "list" : "print \"" + std::to_string(n) + "\"");
    rig->executor.begin_run(0);
    // The slice that finishes the run is not recorded, since it may end well below the budget.
    while (rig->executor.continue_run(budget) == Executor::RunStatus::BudgetSpent)
      if (used) used->push_back(rig->executor.steps_taken());
    return rig;
  };
  std::vector<std::uint64_t> used;
  const auto whole = listing(1'000'000, nullptr);
  const auto cut = listing(500, &used);
  ASSERT_FALSE(used.empty());
  // A list prints the 300 lines and three more: a slice holds one of them,
  // and goes over by what its last statement printed.
  for (const std::uint64_t u : used) {
    EXPECT_GE(u, 500u);
    // A last statement can start with at most 499 used; a list then adds its own step and 303
    // rows, which makes 803.
    EXPECT_LT(u, 500u + 305u);
  }
  EXPECT_EQ(cut->screen.cells(), whole->screen.cells());
  EXPECT_EQ(cut->executor.statements_run(), whole->executor.statements_run());
  EXPECT_EQ(cut->executor.row(), whole->executor.row());
  // With a budget of 1 even the jump over empty slots is cut to one slot per slice.
  for (const std::uint64_t budget : {1u, 7u}) EXPECT_EQ(listing(budget, nullptr)->screen.cells(), whole->screen.cells()) << budget;
}

TEST(Run, StoredLinesThatMatchNothingAreSkipped) {
  Rig rig;
  // The plot line does decode as a bar, but graphics are off, so it has no effect.
  rig.store_lines({{1, "run"}, {2, "xyz"}, {3, "plot(1,1)"}, {4, "print \"ok\""}});
  rig.run();
  EXPECT_EQ(rig.output(), "ok");
}

// Recognised means that the line acted, not that it could be decoded: "end" and "goto 10" act only
// in a run, and bars need graphics on. Words compared whole fail on an extra character ("gr ",
// "list2"), while those matched by prefix accept it ("printer").
TEST(Immediate, WhatIsRecognised) {
  struct Case {
    const char* line;
    bool recognised;
  } cases[] = {
      {"print", true},    {"printer", true}, {"PRINT \"A\"", true}, {"list", true},
      {"new", true},      {"home", true},    {"text", true},        {"gr", true},
      {"color=3", true},  {"COLOR=", true},  {"end", false},        {"goto 10", false},
      {"run", false},     {"gr ", false},    {" list", false},      {"plot(1,1)", false},
      {"hlin(1,1),1", false}, {"vlin(1,1),1", false}, {"", false},  {"list2", false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.immediate(c.line);
    EXPECT_EQ(rig.recognised, c.recognised) << c.line;
  }
}

TEST(TextStatements, Print) {
  struct Case {
    const char* line;
    const char* printed;
  } cases[] = {
      {"print \"Hello\"", "hello"},
      {"print \"abc", "ab"},          // no closing quote: the last character is lost
      {"print \"a\"b\"", "a\"b"},
      {"print \"a\" x", "a\""},  // "a\" " and the last character lost
      {"print \"", ""},               // the quote is the last character
      {"print", ""},
      {"printer\"x\"", "x"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.input_row = 5;
    rig.screen.move_cursor(6, 1);
    rig.immediate(c.line);
    EXPECT_EQ(rig.row(6), c.printed) << c.line;
    // A print moves one row on even when it has no text to show.
    EXPECT_EQ(rig.input_row, 6) << c.line;
  }
}

TEST(TextStatements, ListShowsNumbersAndTexts) {
  Rig rig;
  rig.store_lines({{10, "goto 30"}, {6500, "x"}, {0, "print"}});
  rig.input_row = 5;
  rig.screen.move_cursor(6, 1);
  rig.immediate("list");
  EXPECT_EQ(rig.row(6), "");
  EXPECT_EQ(rig.row(7), " 0   print");
  EXPECT_EQ(rig.row(8), " 10   goto 30");
  EXPECT_EQ(rig.row(9), " 6500   x");
  // One empty row before the listing, three stored lines, and two more rows after it. Lines come
  // out in slot order, not in the order they were stored.
  EXPECT_EQ(rig.input_row, 5 + 1 + 3 + 2);
}

TEST(TextStatements, ListOfEmptyStoreAndLongListing) {
  Rig empty;
  empty.input_row = 5;
  empty.screen.move_cursor(6, 1);
  empty.immediate("list");
  EXPECT_EQ(empty.output(), "");
  EXPECT_EQ(empty.screen.row(), 9);  // three empty rows
  EXPECT_EQ(empty.input_row, 8);

  Rig full;
  for (int n = 1; n <= 40; ++n) full.store.set(n, "x");
  full.input_row = 5;
  full.screen.move_cursor(6, 1);
  full.immediate("list");
  // The sum would be 5 + 1 + 40 + 2 = 48, but the row stops at 24 once the window scrolls.
  EXPECT_EQ(full.input_row, 24);
  EXPECT_EQ(full.row(22), " 40   x");
}

TEST(TextStatements, HomeNewText) {
  Rig rig;
  rig.screen.move_cursor(3, 1);
  rig.screen.print_text("junk");
  rig.immediate("home");
  EXPECT_EQ(rig.output(), "");
  EXPECT_EQ(rig.input_row, 0);

  rig.store.set(3, "x");
  rig.immediate("new");
  EXPECT_EQ(rig.store.line_count(), 0);

  rig.immediate("gr");
  rig.immediate("text");
  EXPECT_EQ(rig.screen.mode(), DisplayMode::TextMode);
  EXPECT_EQ(rig.screen.window_bottom(), 25);
  EXPECT_FALSE(rig.state.graphics_on);
  EXPECT_EQ(rig.input_row, 0);
}

// Graphics statements after "gr": pixels in screen coordinates.
struct Graphics : Rig {
  Graphics() { immediate("gr"); }
  // Both corners are inclusive; the defaults cover the full 320 by 200 screen.
  int count(std::uint8_t colour, int x1 = 0, int y1 = 0, int x2 = 319, int y2 = 199) const {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) n += screen.pixel(x, y) == colour;
    return n;
  }
};

TEST(GraphicsStatements, GrSetsTheScene) {
  Graphics g;
  EXPECT_EQ(g.screen.mode(), DisplayMode::GraphicsMode);
  EXPECT_EQ(g.screen.window_top(), 22);
  EXPECT_EQ(g.screen.row(), 22);
  EXPECT_TRUE(g.state.graphics_on);
  EXPECT_EQ(g.input_row, 22);
  g.immediate("plot(0,0)");
  g.immediate("gr");  // a second gr keeps the picture
  // A block includes both its edges, so 6 by 4 units fill 7 by 5 pixels. Colour 4 is in force
  // before any "color=" line.
  EXPECT_EQ(g.count(4), 35);
}

TEST(GraphicsStatements, Blocks) {
  // Corners are rounded to single once, from the exact sum. In the last case the left edge, 6
  // times 0.41666669, is a tie that falls to 2.5 and gives column 42; adding 6e-17 lifts the right
  // edge just over the tie, to 2.50000024, which gives column 43.
  struct Case {
    const char* colour;
    const char* line;
    // Block (a, b) starts at pixel (40 + 6a, 4b), and boxes are clipped to columns 40-280. So
    // plot(40,0) leaves the single column 280, and plot(-1,0) the single column 40.
    int left, top, right, bottom;  // left > right: nothing drawn
    // The value is rounded with ties to even (2.5 to 2, 3.5 to 4), reduced modulo 256 and capped
    // at 15: 16 gives 15, 65537 gives 1, and -1 becomes 255 and then 15.
    std::uint8_t drawn;
  } cases[] = {
      {"color=4", "plot(0,0)", 40, 0, 46, 4, 4},
      {"color=15", "plot(39,39)", 274, 156, 280, 160, 15},
      {"color=4", "hlin(0,10),40", 40, 40, 280, 44, 4},
      {"color=4", "hlin(0,10),1", 40, 40, 46, 44, 4},
      {"color=4", "hlin(5,5),0", 70, 20, 70, 24, 4},
      {"color=4", "vlin(3,0),40", 58, 0, 64, 160, 4},
      {"color=4", "vlin(3,5),0", 58, 20, 64, 20, 4},
      {"color=4", "plot (2, 3)", 52, 12, 58, 16, 4},
      {"color=4", "plotxyz(2,3)", 52, 12, 58, 16, 4},
      {"color=4", "plot(45,0)", 1, 0, 0, 0, 4},
      {"color=4", "plot(0,-2)", 1, 0, 0, 0, 4},
      {"color=4", "plot(-1,0)", 40, 0, 40, 4, 4},
      {"color=4", "plot(40,0)", 280, 0, 280, 4, 4},
      {"color=4", "plot(2,3", 52, 12, 58, 16, 4},  // no ")": tolerated
      {"color=abc", "plot(0,0)", 40, 0, 46, 4, 0},
      {"color=16", "plot(0,0)", 40, 0, 46, 4, 15},
      {"color=256", "plot(0,0)", 40, 0, 46, 4, 0},
      {"color=-1", "plot(0,0)", 40, 0, 46, 4, 15},
      {"color=2.5", "plot(0,0)", 40, 0, 46, 4, 2},
      {"color=3.5", "plot(0,0)", 40, 0, 46, 4, 4},
      {"color=1e30", "plot(0,0)", 40, 0, 46, 4, 0},     // a multiple of 256
      {"color=65537", "plot(0,0)", 40, 0, 46, 4, 1},
      {"color=1e400", "plot(0,0)", 40, 0, 46, 4, 15},   // infinity
      {"color=3.4028236e38", "plot(0,0)", 40, 0, 46, 4, 15},   // rounds to infinity
      {"color=3.40282356e38", "plot(0,0)", 40, 0, 46, 4, 0},   // the largest single
      {"color=2.50000011920928956", "plot(0,0)", 40, 0, 46, 4, 2},
      {"color=4", "plot(1e30,0)", 1, 0, 0, 0, 4},
      {"color=4", "plot(-1e30,0)", 1, 0, 0, 0, 4},
      {"color=4", "plot(1e400,0)", 1, 0, 0, 0, 4},
      {"color=4", "hlin(-1e30,0),2e30", 40, 0, 280, 4, 4},
      {"color=4", "hlin(0.416666686534881591796875,0),1e-17", 42, 0, 43, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colour) + " " + c.line);
    Graphics g;
    g.immediate("color=9");
    g.immediate("hlin(-100,-100),1000");  // nothing: a marker colour stays off screen
    g.immediate(c.colour);
    g.immediate(c.line);
    EXPECT_TRUE(g.recognised);
    const int want = c.left > c.right ? 0 : (c.right - c.left + 1) * (c.bottom - c.top + 1);
    // Colour 0 is also the background, so the check is that the entire screen stays 0.
    if (c.drawn == 0) {
      EXPECT_EQ(g.count(0), 320 * 200);
      continue;
    }
    EXPECT_EQ(g.count(c.drawn), want);
    if (want > 0) {
      // With the total equal to the count inside the box, the box is full and nothing of that
      // colour lies outside it.
      EXPECT_EQ(g.count(c.drawn, c.left, c.top, c.right, c.bottom), want);
    }
    // The same line stored and run (bars in a row drawn in one go) draws
    // the same pixels.
    Graphics stored;
    stored.immediate("color=9");
    stored.immediate("hlin(-100,-100),1000");
    stored.immediate(c.colour);
    // Two adjacent bars make continue_run pass them to fill_bars as one series, a different path
    // from the immediate line above; drawing the same box twice must not change the picture.
    stored.store.set(0, lower_case(c.line));
    stored.store.set(1, lower_case(c.line));
    stored.run();
    EXPECT_EQ(stored.screen.pixels(), g.screen.pixels());
  }
}

TEST(GraphicsStatements, MalformedBarsAreNotRecognised) {
  // The first five lack a "(" or a "," after it; the last one misses the prefix "plot".
  for (const char* line : {"plot", "plot 1,2", "plot(1", "hlin(", "vlin 1,2", "plo(t1,2)"}) {
    Graphics g;
    g.immediate(line);
    EXPECT_FALSE(g.recognised) << line;
    // Rows 0-167 are the 21 text rows of 8 pixels above the text window, which starts at row 22.
    EXPECT_EQ(g.count(0, 0, 0, 319, 167), 320 * 168) << line;
  }
}

// "color=" stores its value whatever the mode, and "gr" does not reset it, so the plot refused in
// text mode later comes out in colour 2.
TEST(GraphicsStatements, ColorInTextModeCountsLater) {
  Rig rig;
  rig.immediate("color=2");
  EXPECT_TRUE(rig.recognised);
  rig.immediate("plot(0,0)");
  EXPECT_FALSE(rig.recognised);
  rig.immediate("gr");
  rig.immediate("plot(0,0)");
  EXPECT_EQ(rig.screen.pixel(40, 0), 2);
}

TEST(GraphicsStatements, HomeInGraphicsKeepsThePicture) {
  Graphics g;
  g.immediate("plot(1,1)");
  g.screen.move_cursor(23, 1);
  g.screen.print_text("text");
  g.immediate("home");
  EXPECT_EQ(g.count(4), 35);
  EXPECT_EQ(g.row(23), "");
  // The row is left one above the window's top, 21 for a window from 22, just as "home" in text
  // mode leaves 0 for a window from 1.
  EXPECT_EQ(g.input_row, 21);
}

}  // namespace
}  // namespace k4
