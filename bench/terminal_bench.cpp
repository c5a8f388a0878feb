// The terminal renderer: what one frame costs in time and in bytes written,
// for one echoed key, for a frame where nothing changed, and for a whole
// text screen and a whole graphics frame drawn from a cleared terminal.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "full_screens.h"
#include "platforms/terminal/terminal_renderer.h"
#include "support/session.h"

namespace k4 {
namespace {

constexpr TerminalSize kTerminal{30, 80};
constexpr int kFocusRow = 5;

void bytes_per_frame(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
}

// Alternately a key and Backspace at the prompt: each frame shows one
// changed cell, as an echo does.
void BM_RenderEchoedKey(benchmark::State& state) {
  auto session = std::make_unique<Session>();
  TerminalRenderer renderer(ColourDepth::Indexed256);
  renderer.frame(session->screen(), kFocusRow, kTerminal);
  std::size_t bytes = 0;
  bool typed = false;
  for (auto _ : state) {
    session->type(typed ? "\b" : "a");
    typed = !typed;
    bytes += renderer.frame(session->screen(), kFocusRow, kTerminal).size();
  }
  bytes_per_frame(state, bytes);
}
BENCHMARK(BM_RenderEchoedKey);

void BM_RenderUnchanged(benchmark::State& state) {
  auto session = std::make_unique<Session>();
  TerminalRenderer renderer(ColourDepth::Indexed256);
  renderer.frame(session->screen(), kFocusRow, kTerminal);
  std::size_t bytes = 0;
  for (auto _ : state) bytes += renderer.frame(session->screen(), kFocusRow, kTerminal).size();
  bytes_per_frame(state, bytes);
}
BENCHMARK(BM_RenderUnchanged);

// Every one of the 25x40 cells holds a character.
void BM_RenderFullTextScreen(benchmark::State& state) {
  auto screen = bench::full_text_screen();
  TerminalRenderer renderer(ColourDepth::Indexed256);
  std::size_t bytes = 0;
  for (auto _ : state) {
    renderer.invalidate();
    bytes += renderer.frame(*screen, kFocusRow, kTerminal).size();
  }
  bytes_per_frame(state, bytes);
}
BENCHMARK(BM_RenderFullTextScreen);

// Every block of the 40x40 grid coloured, neighbours differing, and text in
// the four rows below.
void full_graphics(benchmark::State& state, ColourDepth depth) {
  auto screen = bench::full_graphics_screen();
  TerminalRenderer renderer(depth);
  std::size_t bytes = 0;
  for (auto _ : state) {
    renderer.invalidate();
    bytes += renderer.frame(*screen, 22, kTerminal).size();
  }
  bytes_per_frame(state, bytes);
}

void BM_RenderFullGraphics256(benchmark::State& state) { full_graphics(state, ColourDepth::Indexed256); }
BENCHMARK(BM_RenderFullGraphics256);
void BM_RenderFullGraphicsTrueColour(benchmark::State& state) { full_graphics(state, ColourDepth::TrueColour); }
BENCHMARK(BM_RenderFullGraphicsTrueColour);

}  // namespace
}  // namespace k4
