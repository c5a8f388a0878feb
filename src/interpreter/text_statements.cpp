/*
 * Carries out the statements that print, list, clear or return to text mode. Each marks the line
 * as recognised, and all but "new" also set or advance the outcome's row, which must match the
 * rows the screen really used because the prompt is placed by it.
 */
#include "console/convert.h"
#include "interpreter/statements.h"

namespace k4 {

void print_statement(Context& ctx, const Statement& print, std::string_view command) {
  ctx.outcome.recognised = true;
  if (print.text_at != 0) ctx.screen.print_line(printed_text(print, command));
  ctx.outcome.advance_rows(1);
}

void list_program(Context& ctx) {
  ctx.outcome.recognised = true;
  Screen& screen = ctx.screen;
  screen.print_line("");
  ctx.outcome.advance_rows(1);
  for (int n = 0; n < ProgramStore::kSlots; ++n) {
    const std::string& text = ctx.store.slot(n);
    if (text.empty()) continue;
    print_number(screen, static_cast<float>(n));
    screen.print_text("  ");
    screen.print_line(text);
    ctx.outcome.advance_rows(1);
  }
  screen.print_line("");
  screen.print_line("");
  ctx.outcome.advance_rows(2);
  // The next prompt goes one row further, so 24 puts it on the last row, 25, after a listing that
  // scrolled.
  if (ctx.outcome.row > 24) ctx.outcome.row = 24;
}

void new_statement(Context& ctx) {
  ctx.outcome.recognised = true;
  ctx.store.clear_all();
}

void home_statement(Context& ctx) {
  ctx.outcome.recognised = true;
  if (ctx.state.graphics_on) {
    // Seven line ends scroll the four-row text window clear.
    for (int i = 0; i < 7; ++i) ctx.screen.print_line("");
    // Puts the next prompt on row 22, the top of the graphics text window.
    ctx.outcome.row = 21;
  } else {
    ctx.screen.clear_screen();
    ctx.outcome.row = 0;
  }
}

void text_statement(Context& ctx) {
  ctx.outcome.recognised = true;
  ctx.screen.set_display_mode(DisplayMode::TextMode);
  ctx.screen.set_text_window(1, 25);
  ctx.state.graphics_on = false;
  ctx.outcome.row = 0;
}

}  // namespace k4
