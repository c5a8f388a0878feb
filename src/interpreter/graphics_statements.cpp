#include <cmath>

#include "console/convert.h"
#include "interpreter/statements.h"

namespace k4 {

namespace {

// Block grid: block (x, y) is the box (6x, 4y)-(6x+6, 4y+4) in viewport
// coordinates, so neighbours share a pixel column or row.
constexpr double kBlockWidth = 6;
constexpr double kBlockHeight = 4;

// The palette index for a colour value: the nearest whole number (ties to
// even), its low eight bits, anything above 15 drawn as 15.
std::uint8_t colour_index(float colour) {
  if (!std::isfinite(colour)) return 15;
  double low = std::fmod(to_whole(colour), 256.0);
  if (low < 0) low += 256.0;
  const int index = static_cast<int>(low);
  return static_cast<std::uint8_t>(index > 15 ? 15 : index);
}

// 1-based position of the first `c` at or after `from`, or size + 1.
std::size_t find_from(std::string_view s, char c, std::size_t from) {
  if (from > s.size()) return s.size() + 1;
  const std::size_t at = s.find(c, from - 1);
  return at == std::string_view::npos ? s.size() + 1 : at + 1;
}

struct Arguments {
  float a = 0, b = 0, c = 0;
};

// Reads word(a,b) or word(a,b),c. False when there is no "(" from position 5
// on, or no "," after it: nothing is drawn then.
bool scan_arguments(std::string_view command, bool with_length, Arguments& out) {
  const std::size_t n = command.size();
  const std::size_t q = find_from(command, '(', 5);
  if (q > n) return false;
  const std::size_t r = find_from(command, ',', q);
  if (r > n) return false;
  const std::size_t s = find_from(command, ')', r);
  auto number = [&](std::size_t first, std::size_t last) {
    const long long count = static_cast<long long>(last) - static_cast<long long>(first) + 1;
    return to_single(numeric_value(mid_part(command, static_cast<long long>(first), count)));
  };
  out.a = number(q + 1, r - 1);
  out.b = number(r + 1, s - 1);
  if (with_length) {
    const std::size_t t = find_from(command, ',', s);
    out.c = number(t + 1, n);
  }
  return true;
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

void color_statement(Context& ctx, std::string_view command) {
  const long long n = static_cast<long long>(command.size());
  ctx.state.plot_color = to_single(numeric_value(mid_part(command, 7, n - 6)));
  ctx.state.recognised = true;
}

// plot(a,b): block (a, b). hlin(a,b),c: c blocks of row b from column a.
// vlin(a,b),c: c blocks of column a from row b. Each corner is computed
// exactly and rounded once to single.
void bar_statement(Context& ctx, std::string_view command, Bar kind) {
  Arguments arg;
  if (!scan_arguments(command, kind != Bar::Plot, arg)) return;
  ctx.state.recognised = true;
  const double x = kBlockWidth * arg.a, y = kBlockHeight * arg.b;
  const float x1 = to_single(x), y1 = to_single(y);
  float x2 = single_sum(x, kBlockWidth), y2 = single_sum(y, kBlockHeight);
  if (kind == Bar::Horizontal) x2 = single_sum(x, kBlockWidth * arg.c);
  if (kind == Bar::Vertical) y2 = single_sum(y, kBlockHeight * arg.c);
  ctx.screen.fill_box_index(x1, y1, x2, y2, colour_index(ctx.state.plot_color));
}

}  // namespace k4
