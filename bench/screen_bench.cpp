// The Screen's two costly paths: printing lines that scroll the window,
// and filling boxes, each beside std::fill of the same pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "by_turns.h"
#include "console/screen.h"

namespace k4 {
namespace {

const std::string kLine(kTextColumns, 'x');

// Figures that goals are held against are the median of five runs.
#define K4_GOAL_BENCHMARK(name) BENCHMARK(name)->Repetitions(5)->ReportAggregatesOnly(true)

// print_line of 40-character texts at the bottom of a full window, so each
// one writes a row and scrolls.
void print_lines(benchmark::State& state, DisplayMode mode) {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(mode);
  if (mode == DisplayMode::GraphicsMode) screen->set_text_window(22, 25);
  for (int i = 0; i < kTextRows; ++i) screen->print_line(kLine);
  for (auto _ : state) {
    screen->print_line(kLine);
    benchmark::DoNotOptimize(screen->cells().data());
  }
}

void BM_PrintLineText(benchmark::State& state) { print_lines(state, DisplayMode::TextMode); }
K4_GOAL_BENCHMARK(BM_PrintLineText);

void BM_PrintLineGraphics(benchmark::State& state) { print_lines(state, DisplayMode::GraphicsMode); }
K4_GOAL_BENCHMARK(BM_PrintLineGraphics);

// print_text of 40 characters on row 23 (inside the window of both modes),
// without a line end: the glyphs alone.
void print_texts(benchmark::State& state, DisplayMode mode) {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(mode);
  if (mode == DisplayMode::GraphicsMode) screen->set_text_window(22, 25);
  for (auto _ : state) {
    screen->move_cursor(23, 1);
    screen->print_text(kLine);
    benchmark::DoNotOptimize(screen->cells().data());
  }
}

void BM_PrintTextText(benchmark::State& state) { print_texts(state, DisplayMode::TextMode); }
K4_GOAL_BENCHMARK(BM_PrintTextText);

void BM_PrintTextGraphics(benchmark::State& state) { print_texts(state, DisplayMode::GraphicsMode); }
K4_GOAL_BENCHMARK(BM_PrintTextGraphics);

// print_text in graphics mode with the pixels read after each one, as a
// frame reads them: the glyphs painted every time.
void BM_PrintTextGraphicsShown(benchmark::State& state) {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::GraphicsMode);
  screen->set_text_window(22, 25);
  for (auto _ : state) {
    screen->move_cursor(23, 1);
    screen->print_text(kLine);
    benchmark::DoNotOptimize(screen->pixels().data());
  }
}
K4_GOAL_BENCHMARK(BM_PrintTextGraphicsShown);

// fill_box over the viewport 40-280 x 0-160: one block (7x5 pixels) or the
// whole viewport (241x161).
struct Box {
  float x1, y1, x2, y2;
};
constexpr Box kBlock{6, 4, 12, 8};
constexpr Box kViewport{0, 0, 240, 160};

void fill_box(benchmark::State& state, Box box) {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::GraphicsMode);
  screen->set_viewport(40, 0, 280, 160);
  std::uint8_t colour = 0;
  benchmark::DoNotOptimize(box);
  for (auto _ : state) {
    screen->fill_box_index(box.x1, box.y1, box.x2, box.y2, colour = (colour + 1) & 15);
    benchmark::DoNotOptimize(screen->pixels().data());
  }
}

// The bounds are hidden from the compiler, as fill_box's are.
void fill_same_pixels(benchmark::State& state, Box box) {
  std::vector<std::uint8_t> pixels(kPixelWidth * kPixelHeight);
  int left = 40 + int(box.x1), right = 40 + int(box.x2), top = int(box.y1), bottom = int(box.y2);
  benchmark::DoNotOptimize(left);
  benchmark::DoNotOptimize(right);
  benchmark::DoNotOptimize(top);
  benchmark::DoNotOptimize(bottom);
  std::uint8_t colour = 0;
  for (auto _ : state) {
    colour = (colour + 1) & 15;
    for (int y = top; y <= bottom; ++y) {
      std::uint8_t* row = &pixels[y * kPixelWidth];
      std::fill(row + left, row + right + 1, colour);
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}

// The same two, timed by turns, 256 fills at a time.
void BM_FillBoxBlockByFill(benchmark::State& state) {
  struct FillBox {
    void once() {
      for (int i = 0; i < 256; ++i) {
        screen->fill_box_index(box.x1, box.y1, box.x2, box.y2, colour = (colour + 1) & 15);
        benchmark::DoNotOptimize(screen->pixels().data());
      }
    }
    std::unique_ptr<Screen> screen = std::make_unique<Screen>();
    Box box = kBlock;
    std::uint8_t colour = 0;
  } a;
  a.screen->set_display_mode(DisplayMode::GraphicsMode);
  a.screen->set_viewport(40, 0, 280, 160);
  benchmark::DoNotOptimize(a.box);
  struct Fill {
    void once() {
      for (int i = 0; i < 256; ++i) {
        colour = (colour + 1) & 15;
        for (int y = top; y <= bottom; ++y) {
          std::uint8_t* row = &pixels[static_cast<std::size_t>(y * kPixelWidth)];
          std::fill(row + left, row + right + 1, colour);
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
      }
    }
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kPixelWidth * kPixelHeight);
    int left = 40 + int(kBlock.x1), right = 40 + int(kBlock.x2), top = int(kBlock.y1), bottom = int(kBlock.y2);
    std::uint8_t colour = 0;
  } b;
  benchmark::DoNotOptimize(b.left);
  benchmark::DoNotOptimize(b.right);
  benchmark::DoNotOptimize(b.top);
  benchmark::DoNotOptimize(b.bottom);
  bench::by_turns(state, a, b);
}
BENCHMARK(BM_FillBoxBlockByFill);

void BM_FillBoxBlock(benchmark::State& state) { fill_box(state, kBlock); }
K4_GOAL_BENCHMARK(BM_FillBoxBlock);
void BM_StdFillBlock(benchmark::State& state) { fill_same_pixels(state, kBlock); }
K4_GOAL_BENCHMARK(BM_StdFillBlock);
void BM_FillBoxViewport(benchmark::State& state) { fill_box(state, kViewport); }
BENCHMARK(BM_FillBoxViewport);
void BM_StdFillViewport(benchmark::State& state) { fill_same_pixels(state, kViewport); }
BENCHMARK(BM_StdFillViewport);

}  // namespace
}  // namespace k4
