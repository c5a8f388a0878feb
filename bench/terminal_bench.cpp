// The terminal renderer: what one frame costs in time and in bytes written,
// for one echoed key, for a frame where nothing changed, and for a whole
// text screen and a whole graphics frame drawn from a cleared terminal.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platforms/terminal/terminal_renderer.h"
#include "shell/session.h"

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
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::TextMode);
  screen->set_text_window(1, 25);
  std::string all;
  for (int i = 0; i < kTextRows * kTextColumns - 1; ++i) all += char('!' + i % 90);
  screen->print_text(all);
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
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::GraphicsMode);
  screen->set_text_window(22, 25);
  screen->set_viewport(40, 0, 280, 160);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      screen->fill_box_index(6.0f * x, 4.0f * y, 6.0f * x + 6, 4.0f * y + 4, std::uint8_t((x + 3 * y) % 16));
  for (int i = 0; i < 4; ++i) screen->print_line(std::string(kTextColumns - 1, 'g'));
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
