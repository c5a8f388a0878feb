// One run through a full store of 6,500 lines, and beside it the plain C++
// that does the same visible work: the pixel writes of 6,500 blocks by
// std::fill, and a pass over 6,500 empty strings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "interpreter/executor.h"
#include "interpreter/statements.h"

namespace k4 {
namespace {

// The machine's parts that a run works on, without the shell around them.
struct RunBench {
  MachineState state;
  ProgramStore store;
  Screen screen;
  Context ctx{state, store, screen};
  Executor executor{ctx};
  std::atomic<bool> stop{false};

  void run_once() {
    executor.begin_run();
    executor.continue_run(std::numeric_limits<std::uint64_t>::max(), stop);
  }
};

// The run loop's figures are held against targets close to what a loaded
// machine gives from one measurement: the median of five stands for them.
#define K4_RUN_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)

void per_statement(benchmark::State& state) {
  state.counters["per_statement"] =
      benchmark::Counter(double(bench::kRunSlots), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Block (x, y) of the 40x40 grid, cycling through the grid.
int block_x(int n) { return n % 40; }
int block_y(int n) { return n / 40 % 40; }

void BM_RunPlotLines(benchmark::State& state) {
  auto b = std::make_unique<RunBench>();
  gr_statement(b->ctx);
  for (int n = 0; n < bench::kRunSlots; ++n)
    b->store.set(n, "plot(" + std::to_string(block_x(n)) + "," + std::to_string(block_y(n)) + ")");
  for (auto _ : state) {
    b->run_once();
    benchmark::DoNotOptimize(b->screen.pixels().data());
  }
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_RunPlotLines);

// The pixels of the same 6,500 blocks (7x5 each, inside the viewport at 40,0).
void BM_FillSamePixels(benchmark::State& state) {
  std::vector<std::uint8_t> pixels(kPixelWidth * kPixelHeight);
  for (auto _ : state) {
    for (int n = 0; n < bench::kRunSlots; ++n) {
      const int x = 40 + 6 * block_x(n), y = 4 * block_y(n);
      for (int row = y; row <= y + 4; ++row) {
        std::uint8_t* p = &pixels[row * kPixelWidth + x];
        std::fill(p, p + 7, std::uint8_t(4));
      }
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_FillSamePixels);

void BM_RunEmptySlots(benchmark::State& state) {
  auto b = std::make_unique<RunBench>();
  for (auto _ : state) b->run_once();
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_RunEmptySlots);

void BM_LoopEmptyStrings(benchmark::State& state) {
  std::vector<std::string> slots(bench::kRunSlots);
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const std::string& s : slots) {
      benchmark::DoNotOptimize(s.data());
      seen += s.empty() ? 0 : 1;
    }
    benchmark::DoNotOptimize(seen);
  }
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_LoopEmptyStrings);

// Text mode, window rows 1-25: from the second screenful on, every line
// scrolls the window.
void BM_RunPrintLines(benchmark::State& state) {
  auto b = std::make_unique<RunBench>();
  text_statement(b->ctx);
  for (int n = 0; n < bench::kRunSlots; ++n) b->store.set(n, "print \"line " + std::to_string(n) + " of the store\"");
  for (auto _ : state) b->run_once();
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_RunPrintLines);

}  // namespace
}  // namespace k4
