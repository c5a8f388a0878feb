// One run through a full store of 6,500 lines, and beside it the plain C++
// that does the same visible work: the same 6,500 fill_box calls made
// directly, the pixel writes of 6,500 blocks by std::fill, and a pass over
// 6,500 empty strings. Also a line that jumps to itself, and "list" of a
// full store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "by_turns.h"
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
  Executor executor{state, store, screen};
  Outcome outcome;
  Context ctx{state, store, screen, outcome};

  void run_once() {
    executor.begin_run(0);
    executor.continue_run(std::numeric_limits<std::uint64_t>::max());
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

std::string plot_line(int n) { return "plot(" + std::to_string(block_x(n)) + "," + std::to_string(block_y(n)) + ")"; }

// A store of 6,500 lines, each `line(n)`, run in graphics mode.
struct LinesRun {
  explicit LinesRun(std::string (*line)(int)) {
    gr_statement(b->ctx);
    for (int n = 0; n < bench::kRunSlots; ++n) b->store.set(n, line(n));
  }
  void once() {
    b->run_once();
    benchmark::DoNotOptimize(b->screen.pixels().data());
  }
  std::unique_ptr<RunBench> b = std::make_unique<RunBench>();
};

void BM_RunPlotLines(benchmark::State& state) {
  LinesRun run(plot_line);
  for (auto _ : state) run.once();
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_RunPlotLines);

// The 6,500 fill_box calls of that run, corners computed beforehand.
void BM_FillBoxCalls(benchmark::State& state) {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::GraphicsMode);
  screen->set_viewport(40, 0, 280, 160);
  struct Corners {
    float x1, y1, x2, y2;
  };
  std::vector<Corners> boxes;
  for (int n = 0; n < bench::kRunSlots; ++n) {
    const float x = 6.0f * float(block_x(n)), y = 4.0f * float(block_y(n));
    boxes.push_back({x, y, x + 6, y + 4});
  }
  for (auto _ : state) {
    for (const Corners& c : boxes) screen->fill_box(c.x1, c.y1, c.x2, c.y2, 4);
    benchmark::DoNotOptimize(screen->pixels().data());
  }
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_FillBoxCalls);

// Plain C++ that writes the same pixels as a run: std::fill of each row of
// each box, every box's place and size worked out before the timing, so
// that what is timed is the writing alone. A box 7 wide (a block, a column
// of blocks) is filled by a loop over its rows with the width known to the
// compiler, as the run's own fill has a case for it.
struct PlainFill {
  struct Box {
    int at, width, height;  // the top-left pixel's index; in pixels
  };
  template <int Width>
  static void rows(std::uint8_t* p, int height) {
    for (std::uint8_t* const end = p + height * kPixelWidth; p != end; p += kPixelWidth)
      std::fill(p, p + Width, std::uint8_t(4));
  }
  void once() {
    std::uint8_t* const base = pixels.data();
    for (const Box& box : boxes) {
      std::uint8_t* p = base + box.at;
      if (box.width == 7) {
        rows<7>(p, box.height);
        continue;
      }
      for (int y = 0; y < box.height; ++y, p += kPixelWidth) std::fill(p, p + box.width, std::uint8_t(4));
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  void add(int left, int top, int right, int bottom) {
    boxes.push_back({top * kPixelWidth + left, right - left + 1, bottom - top + 1});
  }
  std::vector<Box> boxes;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kPixelWidth * kPixelHeight);
};

// The pixels of the same 6,500 blocks (7x5 each, inside the viewport at 40,0).
struct FillBlocks : PlainFill {
  FillBlocks() {
    for (int n = 0; n < bench::kRunSlots; ++n) {
      const int x = 40 + 6 * block_x(n), y = 4 * block_y(n);
      add(x, y, x + 6, y + 4);
    }
  }
};

void BM_FillSamePixels(benchmark::State& state) {
  FillBlocks fill;
  for (auto _ : state) fill.once();
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_FillSamePixels);

// "hlin" and "vlin" runs, each line a whole row (or column) of the grid,
// beside std::fill of the same pixels, their bounds read from memory as
// the run reads its boxes.
std::string hlin_line(int n) { return "hlin(0," + std::to_string(n % 40) + "),39"; }
std::string vlin_line(int n) { return "vlin(" + std::to_string(n % 40) + ",0),39"; }

void run_lines(benchmark::State& state, std::string (*line)(int)) {
  LinesRun run(line);
  for (auto _ : state) run.once();
  per_statement(state);
}

struct FillLines : PlainFill {
  explicit FillLines(std::string (*line)(int)) {
    for (int n = 0; n < bench::kRunSlots; ++n) {
      const PixelBox p = decode_statement(line(n)).box;
      add(40 + p.left, p.top, std::min(40 + p.right, 280), std::min(p.bottom, 160));
    }
  }
};

void fill_lines(benchmark::State& state, std::string (*line)(int)) {
  FillLines fill(line);
  for (auto _ : state) fill.once();
  per_statement(state);
}

void BM_RunHlinLines(benchmark::State& state) { run_lines(state, hlin_line); }
K4_RUN_BENCHMARK(BM_RunHlinLines);
void BM_FillSameHlinPixels(benchmark::State& state) { fill_lines(state, hlin_line); }
K4_RUN_BENCHMARK(BM_FillSameHlinPixels);
void BM_RunVlinLines(benchmark::State& state) { run_lines(state, vlin_line); }
K4_RUN_BENCHMARK(BM_RunVlinLines);
void BM_FillSameVlinPixels(benchmark::State& state) { fill_lines(state, vlin_line); }
K4_RUN_BENCHMARK(BM_FillSameVlinPixels);

// A run beside the plain C++ of the same pixels, timed by turns.
void BM_PlotRunByFill(benchmark::State& state) {
  LinesRun run(plot_line);
  FillBlocks fill;
  bench::by_turns(state, run, fill);
}
BENCHMARK(BM_PlotRunByFill)->Unit(benchmark::kMicrosecond);
void BM_HlinRunByFill(benchmark::State& state) {
  LinesRun run(hlin_line);
  FillLines fill(hlin_line);
  bench::by_turns(state, run, fill);
}
BENCHMARK(BM_HlinRunByFill)->Unit(benchmark::kMicrosecond);
void BM_VlinRunByFill(benchmark::State& state) {
  LinesRun run(vlin_line);
  FillLines fill(vlin_line);
  bench::by_turns(state, run, fill);
}
BENCHMARK(BM_VlinRunByFill)->Unit(benchmark::kMicrosecond);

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

// The same in graphics mode: the four rows under the picture scroll.
void BM_RunPrintLinesGraphics(benchmark::State& state) {
  auto b = std::make_unique<RunBench>();
  gr_statement(b->ctx);
  for (int n = 0; n < bench::kRunSlots; ++n) b->store.set(n, "print \"line " + std::to_string(n) + " of the store\"");
  for (auto _ : state) b->run_once();
  per_statement(state);
}
K4_RUN_BENCHMARK(BM_RunPrintLinesGraphics);

// "0 goto 0": every step is the jump, back to the same line.
void BM_GotoLoop(benchmark::State& state) {
  auto b = std::make_unique<RunBench>();
  b->store.set(0, "goto 0");
  b->executor.begin_run(0);
  for (auto _ : state) b->executor.continue_run(bench::kLoopSteps);
  state.counters["per_step"] = benchmark::Counter(
      double(bench::kLoopSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
K4_RUN_BENCHMARK(BM_GotoLoop);

// "list" of all 6,501 slots in text mode: every listed line scrolls.
void BM_ListFullStore(benchmark::State& state) {
  auto b = std::make_unique<RunBench>();
  text_statement(b->ctx);
  for (int n = 0; n < ProgramStore::kSlots; ++n) b->store.set(n, "print \"line " + std::to_string(n) + "\"");
  for (auto _ : state) {
    list_program(b->ctx);
    benchmark::DoNotOptimize(b->screen.cells().data());
  }
}
K4_RUN_BENCHMARK(BM_ListFullStore);

}  // namespace
}  // namespace k4
