// The terminal renderer over screens built by arbitrary operations: texts
// with every code 0-255 (so cells hold control codes), mode switches, boxes,
// windows, cursor moves, terminal sizes and focus rows, at every colour
// depth, with and without half blocks and UTF-8. What it writes may hold
// control bytes only inside CSI sequences, plus one bell when bells() grew;
// every character it writes must be valid UTF-8 (plain ASCII for an ASCII
// terminal) and one that a cell can show (or the renderer's own marks). A
// frame with nothing changed is empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "console/cp437.h"
#include "platforms/terminal/terminal_renderer.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& out, std::size_t at) {
  std::fprintf(stderr, "renderer: %s at byte %zu of %zu\n", what, at, out.size());
  std::abort();
}

const std::set<char32_t>& drawable() {
  static const std::set<char32_t> set = [] {
    std::set<char32_t> s;
    for (int c = 0; c < 256; ++c) s.insert(k4::cp437_to_unicode(static_cast<std::uint8_t>(c)));
    s.insert({U' ', U'\u00A0', U'\u2580', U'\u25B2', U'\u25BC'});
    return s;
  }();
  return set;
}

// Length of the CSI sequence at out[i] (ESC [ params intermediates final).
std::size_t csi_length(const std::string& out, std::size_t i) {
  std::size_t j = i + 2;
  if (j > out.size() || out[i + 1] != '[') fail("escape that is not a CSI sequence", out, i);
  while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3F) ++j;
  while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x2F) ++j;
  if (j >= out.size() || out[j] < 0x40 || out[j] > 0x7E) fail("unterminated CSI sequence", out, i);
  return j + 1 - i;
}

// Length of the UTF-8 character at out[i]; its code point in `c`.
std::size_t utf8_length(const std::string& out, std::size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(out[i]);
  const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > out.size()) fail("invalid UTF-8", out, i);
  c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(out[i + k]);
    if ((cont & 0xC0) != 0x80) fail("invalid UTF-8 continuation", out, i);
    c = c << 6 | (cont & 0x3F);
  }
  return n;
}

void check_output(const std::string& out, bool bell_expected, bool ascii) {
  int bells = 0;
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (ascii && b >= 0x80) fail("a byte beyond ASCII", out, i);
    if (b == 0x1B) {
      i += csi_length(out, i);
    } else if (b == 0x07) {
      ++bells;
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      fail("control byte outside an escape sequence", out, i);
    } else {
      char32_t c = 0;
      i += utf8_length(out, i, c);
      if (c >= 0x80 && c < 0xA0) fail("C1 control character", out, i);
      if (!drawable().count(c)) fail("character that no cell shows", out, i);
    }
  }
  if (bells != (bell_expected ? 1 : 0)) fail("bells written do not match bells rung", out, out.size());
}

void change_screen(FuzzedDataProvider& in, k4::Screen& screen) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      screen.print_text(in.ConsumeRandomLengthString(120));
      break;
    case 1:
      screen.set_display_mode(in.ConsumeBool() ? k4::DisplayMode::GraphicsMode : k4::DisplayMode::TextMode);
      break;
    case 2: {
      const float x1 = in.ConsumeFloatingPointInRange<float>(-50, 400), y1 = in.ConsumeFloatingPointInRange<float>(-50, 250);
      const float x2 = in.ConsumeFloatingPointInRange<float>(-50, 400), y2 = in.ConsumeFloatingPointInRange<float>(-50, 250);
      screen.fill_box(x1, y1, x2, y2, in.ConsumeIntegral<int>());
      break;
    }
    case 3:
      screen.set_text_window(in.ConsumeIntegralInRange(-2, 30), in.ConsumeIntegralInRange(-2, 30));
      break;
    case 4:
      screen.move_cursor(in.ConsumeIntegralInRange(-2, 30), in.ConsumeIntegralInRange(-2, 45));
      break;
    default:
      screen.set_viewport(in.ConsumeIntegralInRange(-10, 330), in.ConsumeIntegralInRange(-10, 210),
                          in.ConsumeIntegralInRange(-10, 330), in.ConsumeIntegralInRange(-10, 210));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  k4::Screen screen;
  screen.set_display_mode(k4::DisplayMode::TextMode);
  k4::TerminalCaps caps;
  caps.depth = static_cast<k4::ColourDepth>(in.ConsumeIntegralInRange(0, 4));
  caps.half_blocks = in.ConsumeBool();
  const bool ascii = in.ConsumeBool();
  if (ascii) {
    static const auto charset = k4::single_byte_charset("ANSI_X3.4-1968");
    caps.unicode = caps.half_blocks = false;
    caps.charset = charset;
  }
  k4::TerminalRenderer renderer(caps);
  std::uint64_t bells = 0;
  while (in.remaining_bytes() > 0) {
    const int changes = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < changes; ++i) change_screen(in, screen);
    const k4::TerminalSize terminal{in.ConsumeIntegralInRange(1, 70), in.ConsumeIntegralInRange(1, 200)};
    const int focus = in.ConsumeIntegralInRange(1, 25);
    if (in.ConsumeBool()) renderer.invalidate();
    const bool rang = screen.bells() != bells;
    if (rang) renderer.ring();
    check_output(renderer.frame(screen, focus, terminal), rang, ascii);
    bells = screen.bells();
    const std::string again = renderer.frame(screen, focus, terminal);
    if (!again.empty()) fail("a frame with nothing changed is not empty", again, 0);
  }
  return 0;
}
