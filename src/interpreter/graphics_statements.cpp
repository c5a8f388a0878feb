/*
 * Switches the screen and machine state to graphics mode and sets the colour for later bars, which
 * draw only while graphics_on is set.
 */
#include "interpreter/statements.h"

namespace k4 {

void gr_statement(Context& ctx) {
  ctx.outcome.recognised = true;
  ctx.screen.set_display_mode(DisplayMode::GraphicsMode);
  ctx.screen.set_text_window(22, 25);
  ctx.screen.set_viewport(40, 0, 280, 160);
  ctx.state.graphics_on = true;
  ctx.outcome.row = 22;
}

void color_statement(Context& ctx, const Statement& color) {
  ctx.state.set_plot_color(color.number);
  ctx.outcome.recognised = true;
}

}  // namespace k4
