#include <cmath>

#include "console/convert.h"
#include "interpreter/statements.h"

namespace k4 {

namespace {

// The palette index for a colour value: the nearest whole number (ties to
// even), its low eight bits, anything above 15 drawn as 15.
std::uint8_t colour_index(float colour) {
  if (!std::isfinite(colour)) return 15;
  double low = std::fmod(to_whole(colour), 256.0);
  if (low < 0) low += 256.0;
  const int index = static_cast<int>(low);
  return static_cast<std::uint8_t>(index > 15 ? 15 : index);
}

}  // namespace

void gr_statement(Context& ctx) {
  ctx.state.recognised = true;
  ctx.screen.set_display_mode(DisplayMode::GraphicsMode);
  ctx.screen.set_text_window(22, 25);
  ctx.screen.set_viewport(40, 0, 280, 160);
  ctx.state.graphics_on = true;
  ctx.state.cursor_row = 22;
}

void color_statement(Context& ctx, const Statement& color) {
  ctx.state.plot_color = color.number;
  ctx.state.recognised = true;
}

void bar_statement(Context& ctx, const Statement& bar) {
  if (!ctx.state.graphics_on) return;
  ctx.state.recognised = true;
  ctx.screen.fill_box_index(bar.x1, bar.y1, bar.x2, bar.y2, colour_index(ctx.state.plot_color));
}

}  // namespace k4
