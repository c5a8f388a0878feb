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

void bar_statement(Context& ctx, const Statement& bar) {
  if (!ctx.state.graphics_on) return;
  ctx.outcome.recognised = true;
  ctx.screen.fill_pixel_box(bar.box, ctx.state.plot_index);
}

}  // namespace k4
