// The terminal renderer: what one frame costs in time and in bytes written,
// for one echoed key, for a frame where nothing changed, and for a whole
// text screen and a whole graphics frame drawn from a cleared terminal.
// And the real k4 behind a simulated link (tests/slow_link.h): how long
// after Ctrl+C the far end of a slow link goes on receiving what k4 wrote
// while it scrolled, and the frames a second on a fast link.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "full_screens.h"
#include "platforms/terminal/terminal_renderer.h"
#include "slow_link.h"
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

// Full-speed scrolling behind a link of `rate` bytes a second (0: as fast
// as the pty) with `delay` each way, for `seconds` of the link's bytes,
// then Ctrl+C. Counters: lag_s, from Ctrl+C until the far end has all that
// k4 wrote; queued_kb, the most the link held meanwhile; frames_per_s,
// the frames the terminal answered for.
void behind_link(benchmark::State& state, testing::FarTerminal far, double rate, std::chrono::milliseconds delay) {
  testing::ScrollFigures f;
  for (auto _ : state) {
    testing::SlowLink link(far, rate, delay);
    f = testing::scroll_then_stop(link, rate, rate > 0 ? 3 : 2);
    link.type("end korvel\r");
    link.shell_read();
  }
  if (f.lag_seconds < 0) state.SkipWithError("k4 did not scroll and stop behind the link");
  state.counters["lag_s"] = f.lag_seconds;
  state.counters["queued_kb"] = f.most_queued / 1e3;
  state.counters["frames_per_s"] = f.frames_per_second;
}

void BM_LinkSixel125KBpsLagAfterCtrlC(benchmark::State& state) {
  behind_link(state, testing::sixel_terminal(), 125000, std::chrono::milliseconds(20));
}
BENCHMARK(BM_LinkSixel125KBpsLagAfterCtrlC)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LinkCells12KBpsLagAfterCtrlC(benchmark::State& state) {
  behind_link(state, testing::cells_terminal(), 12000, std::chrono::milliseconds(20));
}
BENCHMARK(BM_LinkCells12KBpsLagAfterCtrlC)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Frames a second where the terminal answers at once.
void BM_LinkFastSixelFrames(benchmark::State& state) {
  behind_link(state, testing::sixel_terminal(), 0, std::chrono::milliseconds(0));
}
BENCHMARK(BM_LinkFastSixelFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LinkFastCellsFrames(benchmark::State& state) {
  behind_link(state, testing::cells_terminal(), 0, std::chrono::milliseconds(0));
}
BENCHMARK(BM_LinkFastCellsFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace k4
