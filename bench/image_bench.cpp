// The image renderer (kitty graphics protocol and sixel): what one frame
// costs in time and in bytes, for one echoed key, for a frame where nothing
// changed, and for a whole graphics and a whole text screen drawn anew. The
// terminal is 100x40 cells of 10x20 pixels (scale 3) or 80x24 (scale 2).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "full_screens.h"
#include "platforms/terminal/image_renderer.h"
#include "support/session.h"

namespace k4 {
namespace {

struct Terminal {
  TerminalSize size;
  PixelSize cell;
};
constexpr Terminal kLarge{{40, 100}, {10, 20}};  // 1000x800 pixels
constexpr Terminal kSmall{{24, 80}, {10, 20}};   // 800x480 pixels

std::unique_ptr<ImageRenderer> renderer(ImageProtocol protocol, Terminal t) {
  ImageSettings settings;
  settings.protocol = protocol;
  settings.cell = t.cell;
  return std::make_unique<ImageRenderer>(std::move(settings),
                                         std::make_unique<CellRenderer>(TerminalRenderer(ColourDepth::TrueColour)));
}

void report(benchmark::State& state, std::size_t bytes, const ImageRenderer& r) {
  state.counters["bytes"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
  state.counters["scale"] = r.layout().scale;
}

// A key and Backspace by turns at the prompt, in graphics mode (the text
// rows below the picture), each frame the echo of one key.
void echoed_key(benchmark::State& state, ImageProtocol protocol, Terminal t) {
  auto session = std::make_unique<Session>();
  session->type("gr\r");
  auto r = renderer(protocol, t);
  r->frame(session->screen(), 22, t.size);
  std::size_t bytes = 0;
  bool typed = false;
  for (auto _ : state) {
    session->type(typed ? "\b" : "W");
    typed = !typed;
    bytes += r->frame(session->screen(), 22, t.size).size();
  }
  report(state, bytes, *r);
}

void unchanged(benchmark::State& state, ImageProtocol protocol) {
  auto session = std::make_unique<Session>();
  auto r = renderer(protocol, kLarge);
  r->frame(session->screen(), 1, kLarge.size);
  std::size_t bytes = 0;
  for (auto _ : state) bytes += r->frame(session->screen(), 1, kLarge.size).size();
  report(state, bytes, *r);
}

// Every block of the 40x40 grid coloured, neighbours differing, and text
// in the four rows below; drawn from a cleared terminal each time.
void full_graphics(benchmark::State& state, ImageProtocol protocol, Terminal t) {
  auto screen = bench::full_graphics_screen();
  auto r = renderer(protocol, t);
  std::size_t bytes = 0;
  for (auto _ : state) {
    r->invalidate();
    bytes += r->frame(*screen, 22, t.size).size();
  }
  report(state, bytes, *r);
}

// Every one of the 25x40 cells holds a character.
void full_text(benchmark::State& state, ImageProtocol protocol, Terminal t) {
  auto screen = bench::full_text_screen();
  auto r = renderer(protocol, t);
  std::size_t bytes = 0;
  for (auto _ : state) {
    r->invalidate();
    bytes += r->frame(*screen, 1, t.size).size();
  }
  report(state, bytes, *r);
}

// A full text screen, scrolled by a print at the bottom: every row changes.
void scrolled_text(benchmark::State& state, ImageProtocol protocol) {
  auto session = std::make_unique<Session>();
  for (int i = 0; i < 30; ++i) session->type("print \"a line of text, thirty-two long\"\r");
  auto r = renderer(protocol, kLarge);
  r->frame(session->screen(), 25, kLarge.size);
  std::size_t bytes = 0;
  int n = 0;
  for (auto _ : state) {
    session->type("print " + std::to_string(n++ % 1000) + "\r");  // each screen unlike the last
    bytes += r->frame(session->screen(), 25, kLarge.size).size();
  }
  report(state, bytes, *r);
}

// Text that scrolls a row a frame, as a running program that prints line
// after line shows it: the whole screen in text mode, or the four rows
// under the picture in graphics mode. Each line unlike the others.
std::unique_ptr<Screen> scrolling_screen(bool graphics) {
  auto screen = std::make_unique<Screen>();
  if (graphics) {
    screen->set_display_mode(DisplayMode::GraphicsMode);
    screen->set_text_window(22, 25);
    screen->set_viewport(40, 0, 280, 160);
    for (int i = 0; i < 160; ++i) screen->fill_box_index(0, float(i), 240, float(i), std::uint8_t(i % 16));
  } else {
    screen->set_display_mode(DisplayMode::TextMode);
    screen->set_text_window(1, 25);
  }
  return screen;
}

std::string scrolling_line(int n) { return "line " + std::to_string(n) + " of a program printing"; }

// The bytes a frame are those of one fixed stream, the same in every run:
// the screen filled with lines 0-24, then the 1,000 frames that print lines
// 25 to 1,024, one a frame (the first thousand lines of a program that
// counts from 0), averaged. The time is of the frames that go on printing
// from there, as many as the benchmark runs.
constexpr int kScrollFrames = 1000;

void scrolling_text(benchmark::State& state, std::unique_ptr<ScreenRenderer> r, Terminal t, bool graphics) {
  auto screen = scrolling_screen(graphics);
  int n = 0;
  for (; n < kTextRows; ++n) screen->print_line(scrolling_line(n));
  r->frame(*screen, 25, t.size);
  std::size_t bytes = 0;
  for (int i = 0; i < kScrollFrames; ++i) {
    screen->print_line(scrolling_line(n++));
    bytes += r->frame(*screen, 25, t.size).size();
  }
  for (auto _ : state) {
    screen->print_line(scrolling_line(n++));
    benchmark::DoNotOptimize(r->frame(*screen, 25, t.size));
  }
  state.counters["bytes"] = double(bytes) / kScrollFrames;
}

std::unique_ptr<ScreenRenderer> cells() {
  return std::make_unique<CellRenderer>(TerminalRenderer(ColourDepth::TrueColour));
}

void BM_CellsScrollingText(benchmark::State& s) { scrolling_text(s, cells(), kLarge, false); }
void BM_KittyScrollingText(benchmark::State& s) { scrolling_text(s, renderer(ImageProtocol::Kitty, kLarge), kLarge, false); }
void BM_SixelScrollingText(benchmark::State& s) { scrolling_text(s, renderer(ImageProtocol::Sixel, kLarge), kLarge, false); }
void BM_CellsScrollingGraphicsText(benchmark::State& s) { scrolling_text(s, cells(), kLarge, true); }
void BM_KittyScrollingGraphicsText(benchmark::State& s) {
  scrolling_text(s, renderer(ImageProtocol::Kitty, kLarge), kLarge, true);
}
void BM_SixelScrollingGraphicsText(benchmark::State& s) {
  scrolling_text(s, renderer(ImageProtocol::Sixel, kLarge), kLarge, true);
}
// Cells 12x24 pixels, the rows of text on whole cells at scale 3, in a
// terminal that scrolls sixel pixels with its text.
void BM_SixelScrollingTextRows(benchmark::State& s) {
  ImageSettings settings;
  settings.protocol = ImageProtocol::Sixel;
  settings.cell = {12, 24};
  settings.images_scroll = true;
  auto r = std::make_unique<ImageRenderer>(std::move(settings), cells());
  scrolling_text(s, std::move(r), Terminal{{40, 100}, {12, 24}}, false);
}
BENCHMARK(BM_SixelScrollingTextRows);
// The same for kitty, 41 rows so that the picture's top lies on a cell.
void BM_KittyScrollingTextRows(benchmark::State& s) {
  ImageSettings settings;
  settings.protocol = ImageProtocol::Kitty;
  settings.cell = {12, 24};
  settings.images_scroll = true;
  auto r = std::make_unique<ImageRenderer>(std::move(settings), cells());
  scrolling_text(s, std::move(r), Terminal{{41, 100}, {12, 24}}, false);
}
BENCHMARK(BM_KittyScrollingTextRows);
void BM_KittyScrollingGraphicsTextRows(benchmark::State& s) {
  ImageSettings settings;
  settings.protocol = ImageProtocol::Kitty;
  settings.cell = {12, 24};
  settings.images_scroll = true;
  auto r = std::make_unique<ImageRenderer>(std::move(settings), cells());
  scrolling_text(s, std::move(r), Terminal{{41, 100}, {12, 24}}, true);
}
BENCHMARK(BM_KittyScrollingGraphicsTextRows);
BENCHMARK(BM_CellsScrollingText);
BENCHMARK(BM_KittyScrollingText);
BENCHMARK(BM_SixelScrollingText);
BENCHMARK(BM_CellsScrollingGraphicsText);
BENCHMARK(BM_KittyScrollingGraphicsText);
BENCHMARK(BM_SixelScrollingGraphicsText);

void BM_KittyEchoedKey(benchmark::State& s) { echoed_key(s, ImageProtocol::Kitty, kLarge); }
void BM_SixelEchoedKey(benchmark::State& s) { echoed_key(s, ImageProtocol::Sixel, kLarge); }
void BM_KittyUnchanged(benchmark::State& s) { unchanged(s, ImageProtocol::Kitty); }
void BM_SixelUnchanged(benchmark::State& s) { unchanged(s, ImageProtocol::Sixel); }
void BM_KittyFullGraphics(benchmark::State& s) { full_graphics(s, ImageProtocol::Kitty, kLarge); }
void BM_SixelFullGraphics(benchmark::State& s) { full_graphics(s, ImageProtocol::Sixel, kLarge); }
void BM_KittyFullGraphicsScale2(benchmark::State& s) { full_graphics(s, ImageProtocol::Kitty, kSmall); }
void BM_SixelFullGraphicsScale2(benchmark::State& s) { full_graphics(s, ImageProtocol::Sixel, kSmall); }
void BM_KittyFullText(benchmark::State& s) { full_text(s, ImageProtocol::Kitty, kLarge); }
void BM_SixelFullText(benchmark::State& s) { full_text(s, ImageProtocol::Sixel, kLarge); }
void BM_KittyScrolledText(benchmark::State& s) { scrolled_text(s, ImageProtocol::Kitty); }
void BM_SixelScrolledText(benchmark::State& s) { scrolled_text(s, ImageProtocol::Sixel); }
BENCHMARK(BM_KittyEchoedKey);
BENCHMARK(BM_SixelEchoedKey);
BENCHMARK(BM_KittyUnchanged);
BENCHMARK(BM_SixelUnchanged);
BENCHMARK(BM_KittyFullGraphics);
BENCHMARK(BM_SixelFullGraphics);
BENCHMARK(BM_KittyFullGraphicsScale2);
BENCHMARK(BM_SixelFullGraphicsScale2);
BENCHMARK(BM_KittyFullText);
BENCHMARK(BM_SixelFullText);
BENCHMARK(BM_KittyScrolledText);
BENCHMARK(BM_SixelScrolledText);

}  // namespace
}  // namespace k4
