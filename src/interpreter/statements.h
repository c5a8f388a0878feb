// The statements of the machine and the context they work on. Each one is
// handed its decoded form (and the text where it prints part of it); what
// it did to the line at hand goes into the context's Outcome.
#pragma once

#include <algorithm>
#include <string_view>

#include "console/screen.h"
#include "interpreter/machine_state.h"
#include "interpreter/program_store.h"
#include "interpreter/statement.h"

namespace k4 {

// What executing a line, or a whole run, did.
struct Outcome {
  // Rows beyond this are all the same to the prompt (it goes on row 25 at
  // most); holding them here keeps an endless printing run from overflowing.
  static constexpr int kFarRow = 1 << 20;

  bool recognised = false;  // a statement (or line entry) accepted the line
  bool leave = false;       // "end korvel": the machine is to end
  // The row bookkeeping of the prompt: the row of the (last part of the)
  // input line, which statements move on by the rows their output takes;
  // the next prompt goes on the row after it.
  int row = 0;

  void advance_rows(int rows) { row = std::min(row + rows, kFarRow); }
};

struct Context {
  MachineState& state;
  ProgramStore& store;
  Screen& screen;
  Outcome& outcome;
};

// Line entry: stores, replaces or deletes the numbered line in `command`,
// or prints "Out of memory".
void enter_line(Context& ctx, std::string_view command);

// Text statements.
void print_statement(Context& ctx, const Statement& print, std::string_view command);
void list_program(Context& ctx);
void new_statement(Context& ctx);
void home_statement(Context& ctx);
void text_statement(Context& ctx);

// Graphics statements.
void gr_statement(Context& ctx);
void color_statement(Context& ctx, const Statement& color);
// "plot", "hlin" or "vlin": draws only while graphics are shown.
// Inline: the run loop calls it directly.
[[gnu::always_inline]] inline void bar_statement(Context& ctx, const Statement& bar) {
  if (!ctx.state.graphics_on) return;
  ctx.outcome.recognised = true;
  ctx.screen.fill_pixel_box(bar.box, ctx.state.plot_index);
}

}  // namespace k4
