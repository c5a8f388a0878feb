// k4_bench: the Google Benchmark table, then the figures it yields, each
// with its unit and the target it is held against.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "figures.h"

namespace {

// Runs the registered benchmarks, keeps the figures of each by function name, and prints them in
// sections after the library's own table. Collector fills a map of Result while the benchmarks
// run; Summary then reads that map for the print functions, which main calls in a fixed order.
// Each section is skipped when the benchmark it tests for has no entry. Inside a section a missing
// figure becomes NaN, which passes through the arithmetic and ends as "not run". Times are held in
// nanoseconds and scaled only where they are printed.
struct Result {
  double ns = 0;  // real time per iteration
  // Values as the library reports them, with their flags already applied: a counter made with
  // kAvgIterations is per iteration here, not a total.
  std::map<std::string, double> counters;
};

// Keeps every run's figures while the console table is printed as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  // With repetitions the single runs and their aggregates can arrive in separate calls, so the
  // names that have a median are remembered in the object rather than in this function.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Drops the other aggregates. A mean or a standard deviation carries the same function name
      // and would otherwise overwrite the entry.
      if (run.run_type != Run::RT_Iteration && !median) continue;
      // Once a median is stored, a single run of the same name must not replace it, whichever
      // comes first. Without a median the last single run stands.
      if (!median && medians_.count(run.run_name.function_name)) continue;
      if (median) medians_.insert(run.run_name.function_name);
      // The key is the bare function name without arguments, so runs that differ only in their
      // arguments share one entry and the last one reported wins.
      Result& r = results[run.run_name.function_name];
      // The adjusted time is in the run's own unit and the multiplier is that unit's count per
      // second, so this goes through seconds: 2.5 us / 1e6 * 1e9 = 2,500 ns.
      r.ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
    }
    // The base class gets every run, including the failed ones and the aggregates skipped above,
    // so the console table loses nothing.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Result> results;

 private:
  std::set<std::string> medians_;
};

// Read-only lookups over the collected results. Absence is reported as NaN instead of an error, so
// a ratio can be formed without checking both sides first: if either is missing, the ratio is NaN
// too.
class Summary {
 public:
  explicit Summary(const std::map<std::string, Result>& results) : results_(results) {}

  // Says only that the benchmark has an entry. A counter can still be absent from it, in which
  // case counter() gives NaN.
  bool has(const std::string& name) const { return results_.count(name) != 0; }
  // NaN for a benchmark that did not run (filtered out or failed).
  double ns(const std::string& name) const {
    const auto it = results_.find(name);
    return it == results_.end() ? NAN : it->second.ns;
  }
  // NaN both for an unknown benchmark and for a known one without this counter; find is used in
  // both maps so that a lookup never adds an entry.
  double counter(const std::string& name, const std::string& c) const {
    const auto it = results_.find(name);
    if (it == results_.end()) return NAN;
    const auto found = it->second.counters.find(c);
    return found == it->second.counters.end() ? NAN : found->second;
  }
  void line(const char* what, double value, const char* unit, const std::string& target = "") const {
    // This test must come before the target is printed. Callers work out the verdict beforehand,
    // and each comparison with NaN is false, so a benchmark that did not run would otherwise show
    // as a MISS.
    if (std::isnan(value)) {
      std::printf("  %-52s %12s\n", what, "not run");
      return;
    }
    std::printf("  %-52s %12.3f %-6s %s\n", what, value, unit, target.c_str());
  }
  static std::string verdict(bool met, const char* target) {
    // Both words are padded to five characters so that the targets line up.
    return std::string(met ? "ok   " : "MISS ") + target;
  }

 private:
  // A reference, not a copy: the map must outlive this object, and main declares the collector
  // first for that.
  const std::map<std::string, Result>& results_;
};

// The sixel full text screen against the format's floor (libsixel's best).
std::string sixel_text_floor(double bytes) {
  char text[96];
  // KB means 1,000 bytes here: 48,000 bytes gives "48.0 KB, floor 44.7 KB (libsixel's best)".
  // There is no ok or MISS, since the floor is a bound to come near, not a goal.
  std::snprintf(text, sizeof text, "%.1f KB, floor %.1f KB (libsixel's best)", bytes / 1e3,
                k4::bench::kSixelFullTextFloor / 1e3);
  return text;
}

// The goals, each a figure or a ratio of two benchmarks of this same run.
void print_goals(const Summary& s) {
  std::printf("Goals (ratios of benchmarks of this run):\n");
  // Both are required because the cells' bytes are the divisor of the ratios below.
  if (s.has("BM_KittyScrollingText") && s.has("BM_CellsScrollingText")) {
    std::printf("  kitty, 100x40 cells of 10x20 pixels (scale 3):\n");
    const double cells = s.counter("BM_CellsScrollingText", "bytes");
    const double scroll = s.counter("BM_KittyScrollingText", "bytes") / cells;
    s.line("text scrolled a row a frame, bytes / the cells'", scroll, "x", Summary::verdict(scroll <= 2, "goal <= 2x"));
    // Under the picture the rows are a picture too: a picture command costs
    // more than the cells of four rows, so they are held against its floor.
    const auto floor = [](double bytes) {
      char text[96];
      std::snprintf(text, sizeof text, "%.0f bytes, floor %.0f (the smallest picture command)", bytes,
                    k4::bench::kKittyPictureFloor);
      // The lambda's return type is deduced, so the string has to be made here; returning the
      // array itself would hand out a pointer to a dead local.
      return std::string(text);
    };
    const double window_bytes = s.counter("BM_KittyScrollingGraphicsText", "bytes");
    // 330 bytes against the floor of 220 prints as 1.500 x.
    s.line("    the four rows under the picture / the floor", window_bytes / k4::bench::kKittyPictureFloor, "x",
           floor(window_bytes));
    if (s.has("BM_KittyScrollingTextRows")) {
      // Divided by the same cells' figure as the first ratio, so the two can be compared directly.
      const double rows = s.counter("BM_KittyScrollingTextRows", "bytes") / cells;
      s.line("    cells of 12x24, the terminal scrolling", rows, "x", Summary::verdict(rows <= 2, "goal <= 2x"));
      const double window_rows = s.counter("BM_KittyScrollingGraphicsTextRows", "bytes");
      s.line("    the same, the four rows / the floor", window_rows / k4::bench::kKittyPictureFloor, "x",
             floor(window_rows));
    }
    const double echo = s.counter("BM_KittyEchoedKey", "bytes");
    // A strict limit: exactly 120 bytes is a MISS. The image section prints this same counter
    // against a looser 400 bytes.
    s.line("one echoed key", echo, "bytes", Summary::verdict(echo < 120, "goal < 120 bytes"));
  }
  if (s.has("BM_SixelFullText")) {
    std::printf("  sixel, the same terminal:\n");
    const double graphics = s.counter("BM_SixelFullGraphics", "bytes");
    // The printed value is scaled to KB but the verdict tests plain bytes: 38,500 prints as 38.500
    // and is held against 40e3.
    s.line("full graphics screen", graphics / 1e3, "KB", Summary::verdict(graphics <= 40e3, "goal <= 40 KB"));
    const double text = s.counter("BM_SixelFullText", "bytes");
    s.line("full text screen / the floor", text / k4::bench::kSixelFullTextFloor, "x",
           sixel_text_floor(text));
    const double scroll = s.counter("BM_SixelScrollingText", "bytes");
    s.line("text scrolled a row a frame, lines 25-1,024", scroll / 1e3, "KB",
           Summary::verdict(scroll <= 4e3, "goal <= 4 KB"));
    const double window = s.counter("BM_SixelScrollingGraphicsText", "bytes");
    s.line("    the four rows under the picture", window / 1e3, "KB", Summary::verdict(window <= 4e3, "goal <= 4 KB"));
    if (s.has("BM_SixelScrollingTextRows")) {
      const double rows = s.counter("BM_SixelScrollingTextRows", "bytes");
      s.line("    cells of 12x24, the terminal scrolling", rows / 1e3, "KB", Summary::verdict(rows <= 4e3, "goal <= 4 KB"));
    }
  }
  if (s.has("BM_PrintTextGraphics")) {
    std::printf("  graphics text:\n");
    const double print = s.ns("BM_PrintTextGraphics") / s.ns("BM_PrintTextText");
    s.line("print_text of 40 characters, graphics / text mode", print, "x", Summary::verdict(print <= 2, "goal <= 2x"));
    const double scroll = s.ns("BM_PrintLineGraphics") / s.ns("BM_PrintLineText");
    s.line("    the same with a line end that scrolls", scroll, "x", Summary::verdict(scroll <= 2, "goal <= 2x"));
    // Shares its divisor, the text mode time, with the first ratio of this group, and is shown
    // without a goal.
    const double shown = s.ns("BM_PrintTextGraphicsShown") / s.ns("BM_PrintTextText");
    s.line("    with the pixels read after each (painted)", shown, "x");
  }
  if (s.has("BM_RunPrintLinesGraphics")) {
    const double run = s.ns("BM_RunPrintLinesGraphics") / s.ns("BM_RunPrintLines");
    s.line("run of 6,500 print lines, graphics / text mode", run, "x", Summary::verdict(run <= 2, "goal <= 2x"));
  }
  if (s.has("BM_RunPlotLines")) {
    std::printf("  plots:\n");
    // Timed by turns in one benchmark where it ran; else two benchmarks.
    const auto by_turns = [&](const char* pair, const char* run, const char* fill) {
      // The counter is the median of ratios taken pair by pair, so a change in the machine's load
      // touches both sides of a pair alike.
      const double r = s.counter(pair, "ratio");
      // The fallback divides two times measured at different moments, which is more open to
      // changes in load. It is NaN again if either benchmark is missing.
      return std::isnan(r) ? s.ns(run) / s.ns(fill) : r;
    };
    // Scattered blocks of 7x5: each box's clipping and address cost about as
    // much as its ten stores, which is all the plain fill does.
    const double plot = by_turns("BM_PlotRunByFill", "BM_RunPlotLines", "BM_FillSamePixels");
    s.line("run of 6,500 plot lines / std::fill of their pixels", plot, "x", Summary::verdict(plot <= 2, "goal <= 2x"));
    const double hlin = by_turns("BM_HlinRunByFill", "BM_RunHlinLines", "BM_FillSameHlinPixels");
    s.line("run of 6,500 hlin lines / std::fill of their pixels", hlin, "x", Summary::verdict(hlin <= 1.5, "goal <= 1.5x"));
    const double vlin = by_turns("BM_VlinRunByFill", "BM_RunVlinLines", "BM_FillSameVlinPixels");
    s.line("run of 6,500 vlin lines / std::fill of their pixels", vlin, "x", Summary::verdict(vlin <= 1.5, "goal <= 1.5x"));
    const double calls = s.ns("BM_RunPlotLines") / s.ns("BM_FillBoxCalls");
    s.line("run of 6,500 plot lines / the same fill_box calls", calls, "x", Summary::verdict(calls <= 1.5, "goal <= 1.5x"));
    const double block = by_turns("BM_FillBoxBlockByFill", "BM_FillBoxBlock", "BM_StdFillBlock");
    s.line("fill_box of one block / std::fill of its pixels", block, "x", Summary::verdict(block <= 1.5, "goal <= 1.5x"));
    // The counter is in seconds per step, hence the factor: 2.5e-9 becomes 2.5 ns.
    const double step = s.counter("BM_GotoLoop", "per_step") * 1e9;
    s.line("\"0 goto 0\", one step", step, "ns", Summary::verdict(step <= 3, "goal <= 3 ns"));
    const double empty = s.ns("BM_RunEmptySlots");
    // Shown in microseconds but tested in nanoseconds, so the 500 here and the 0.5 us in the text
    // are one limit and have to change together.
    s.line("run over an empty store", empty / 1e3, "us", Summary::verdict(empty <= 500, "goal <= 0.5 us"));
    const double list = s.ns("BM_ListFullStore");
    s.line("list of a full store (6,501 lines), text mode", list / 1e6, "ms", Summary::verdict(list <= 2e6, "goal <= 2 ms"));
  }
}

void print_run_loop(const Summary& s) {
  if (!s.has("BM_RunPlotLines")) return;
  // Turns the time of a whole run into a time per statement: 650,000 ns prints as 0.650 ms, and
  // divided by 6,500 as 100 ns.
  const double slots = double(k4::bench::kRunSlots);
  std::printf("Run loop, a full store of 6,500 lines run once:\n");
  const double plot = s.ns("BM_RunPlotLines");
  s.line("(a) every line a plot, graphics mode", plot / 1e6, "ms");
  s.line("    per statement", plot / slots, "ns");
  s.line("    the same 6,500 fill_box calls", s.ns("BM_FillBoxCalls") / 1e3, "us");
  s.line("    std::fill of the same pixels", s.ns("BM_FillSamePixels") / 1e3, "us");
  const double empty = s.ns("BM_RunEmptySlots");
  s.line("(b) every slot empty", empty / 1e3, "us");
  s.line("    loop over 6,500 empty strings", s.ns("BM_LoopEmptyStrings") / 1e3, "us");
  const double print = s.ns("BM_RunPrintLines");
  s.line("(c) every line a print, scrolling the text window", print / 1e6, "ms");
  s.line("    per statement", print / slots, "ns");
  s.line("    the same in graphics mode", s.ns("BM_RunPrintLinesGraphics") / 1e6, "ms");
  s.line("(e) every line an hlin, a whole row of blocks", s.ns("BM_RunHlinLines") / 1e3, "us");
  s.line("    std::fill of the same pixels", s.ns("BM_FillSameHlinPixels") / 1e3, "us");
  s.line("(f) every line a vlin, a whole column of blocks", s.ns("BM_RunVlinLines") / 1e3, "us");
  s.line("    std::fill of the same pixels", s.ns("BM_FillSameVlinPixels") / 1e3, "us");
  s.line("(d) list of 6,501 lines, text mode", s.ns("BM_ListFullStore") / 1e6, "ms");
}

void print_screen(const Summary& s) {
  if (!s.has("BM_PrintLineText")) return;
  std::printf("Screen:\n");
  s.line("print_text of 40 characters, text mode", s.ns("BM_PrintTextText"), "ns");
  s.line("print_text of 40 characters, graphics", s.ns("BM_PrintTextGraphics"), "ns");
  s.line("print_line of 40 characters, scrolling, text mode", s.ns("BM_PrintLineText"), "ns");
  s.line("print_line of 40 characters, scrolling, graphics", s.ns("BM_PrintLineGraphics"), "ns");
  s.line("fill_box of one block (7x5 pixels)", s.ns("BM_FillBoxBlock"), "ns");
  s.line("    std::fill of the same pixels", s.ns("BM_StdFillBlock"), "ns");
  // Both times are in nanoseconds, so the quotient needs no scaling.
  const double view = s.ns("BM_FillBoxViewport") / s.ns("BM_StdFillViewport");
  s.line("fill_box of the whole viewport (241x161 pixels)", s.ns("BM_FillBoxViewport"), "ns");
  s.line("    std::fill of the same pixels", s.ns("BM_StdFillViewport"), "ns");
  s.line("    ratio", view, "x", Summary::verdict(view <= 2, "target within 2x"));
}

void print_terminal(const Summary& s) {
  if (!s.has("BM_RenderEchoedKey")) return;
  std::printf("Terminal renderer (80x30 terminal, 256 colours unless said):\n");
  const double echo = s.counter("BM_RenderEchoedKey", "bytes");
  s.line("one echoed key (key handled and frame)", s.ns("BM_RenderEchoedKey"), "ns");
  s.line("    bytes written", echo, "bytes", Summary::verdict(echo <= 64, "target <= 64 bytes"));
  const double none = s.counter("BM_RenderUnchanged", "bytes");
  s.line("frame where nothing changed", s.ns("BM_RenderUnchanged"), "ns");
  s.line("    bytes written", none, "bytes", Summary::verdict(none == 0, "target 0 bytes"));
  s.line("full text screen from a cleared terminal", s.ns("BM_RenderFullTextScreen") / 1e3, "us");
  s.line("    bytes written", s.counter("BM_RenderFullTextScreen", "bytes"), "bytes");
  s.line("full graphics frame, 256 colours", s.ns("BM_RenderFullGraphics256") / 1e3, "us");
  s.line("    bytes written", s.counter("BM_RenderFullGraphics256", "bytes"), "bytes");
  s.line("full graphics frame, true colour", s.ns("BM_RenderFullGraphicsTrueColour") / 1e3, "us");
  s.line("    bytes written", s.counter("BM_RenderFullGraphicsTrueColour", "bytes"), "bytes");
}

// Only the Kitty benchmark opens this section; if the Sixel ones were filtered out, their lines
// still appear, as "not run".
void print_image(const Summary& s) {
  if (!s.has("BM_KittyEchoedKey")) return;
  std::printf("Image renderer (kitty graphics protocol, sixel; 100x40 cells of 10x20 pixels: scale 3,\n"
              "80x24: scale 2; times include the picture and the comparison with the last):\n");
  for (const char* protocol : {"Kitty", "Sixel"}) {
    const std::string p = protocol;
    const bool kitty = p == "Kitty";
    // The limit in bytes and its wording in the next line are separate values and must be kept in
    // step.
    const double full_target = kitty ? 4e3 : 40e3;
    const char* full_text = kitty ? "target <= 4 KB" : "target <= 40 KB";
    std::printf("  %s:\n", protocol);
    // Names are put together from parts, here BM_KittyEchoedKey or BM_SixelEchoedKey. They must
    // match the registered functions exactly, since a wrong name shows only as "not run".
    const double echo = s.counter("BM_" + p + "EchoedKey", "bytes");
    s.line("one echoed key (key handled and frame)", s.ns("BM_" + p + "EchoedKey") / 1e3, "us");
    s.line("    bytes written", echo, "bytes", Summary::verdict(echo <= 400, "target <= 400 bytes"));
    const double none = s.counter("BM_" + p + "Unchanged", "bytes");
    // The counter is an average over all frames, so the test for exactly zero catches even one
    // stray byte: 1 byte in 10,000 frames prints as 0.000 and is still a MISS.
    s.line("frame where nothing changed, bytes", none, "bytes", Summary::verdict(none == 0, "target 0 bytes"));
    for (const char* which : {"FullGraphics", "FullGraphicsScale2", "FullText", "ScrolledText"}) {
      const std::string name = "BM_" + p + which;
      const std::string w = which;
      // The last label is the fallback, so a name added to the list above needs its own case or it
      // will be printed as the scrolled screen.
      const std::string what = w == "FullGraphics"         ? "full graphics screen, scale 3"
                               : w == "FullGraphicsScale2" ? "full graphics screen, scale 2"
                               : w == "FullText"           ? "full text screen, scale 3"
                                                           : "text screen scrolled by a print, scale 3";
      const double t = s.ns(name);
      s.line(what.c_str(), t / 1e3, "us", Summary::verdict(t <= 1e6, "target <= 1 ms"));
      const double bytes = s.counter(name, "bytes");
      // The floor for this screen, 44.7 KB, already lies above the 40 KB target, so it is shown
      // against the floor instead.
      if (!kitty && w == "FullText") {
        s.line("    bytes written", bytes, "bytes", sixel_text_floor(bytes));
        continue;
      }
      s.line("    bytes written", bytes, "bytes", Summary::verdict(bytes <= full_target, full_text));
    }
  }
}

void print_scrolling(const Summary& s) {
  if (!s.has("BM_CellsScrollingText")) return;
  std::printf("Text scrolled a row a frame (100x40 cells of 10x20 pixels), bytes a frame\n"
              "(the same 1,000 frames each run: lines 25 to 1,024 printed one a frame):\n");
  for (const char* p : {"Cells", "Kitty", "Sixel"}) {
    const std::string name = p;
    // The joined label is a temporary that lives until the end of the whole statement, so its
    // c_str() stays valid during the call.
    s.line(("whole text screen, " + name).c_str(), s.counter("BM_" + name + "ScrollingText", "bytes"), "bytes");
    s.line(("    four rows under the picture, " + name).c_str(),
           s.counter("BM_" + name + "ScrollingGraphicsText", "bytes"), "bytes");
  }
}

// k4 scrolling at full speed behind a link that buffers as ssh does, the
// real process; Ctrl+C, then how long until the far end has all k4 wrote.
void print_links(const Summary& s) {
  if (!s.has("BM_LinkFastCellsFrames")) return;
  std::printf("Behind a link (k4 scrolling at full speed, then Ctrl+C):\n");
  const double sixel = s.counter("BM_LinkSixel125KBpsLagAfterCtrlC", "lag_s");
  // The counter is already in seconds and is printed unscaled.
  s.line("sixel, 125 KB/s: quiet after Ctrl+C", sixel, "s", Summary::verdict(sixel <= 1, "goal <= 1 s"));
  s.line("    the most the link held", s.counter("BM_LinkSixel125KBpsLagAfterCtrlC", "queued_kb"), "KB");
  const double cells = s.counter("BM_LinkCells12KBpsLagAfterCtrlC", "lag_s");
  s.line("cells, 12 KB/s: quiet after Ctrl+C", cells, "s", Summary::verdict(cells <= 1, "goal <= 1 s"));
  s.line("    the most the link held", s.counter("BM_LinkCells12KBpsLagAfterCtrlC", "queued_kb"), "KB");
  for (const char* p : {"Sixel", "Cells"}) {
    const double fps = s.counter(std::string("BM_LinkFast") + p + "Frames", "frames_per_s");
    // Here more is better, so the comparison is the other way round from the limits above.
    s.line((std::string("a fast link, frames a second, ") + p).c_str(), fps, "/s",
           Summary::verdict(fps >= 40, "goal >= 40 a second"));
  }
}

void print_startup(const Summary& s) {
  if (!s.has("BM_StartUpToPrompt")) return;
  std::printf("Start-up in process:\n");
  const double t = s.ns("BM_StartUpToPrompt");
  // 10e6 ns is 10 ms: a start of 4,200,000 ns prints as 4200.000 us and is ok.
  s.line("new machine to first prompt, pause ended by a key", t / 1e3, "us", Summary::verdict(t < 10e6, "target < 10 ms"));
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so the check that follows sees only what is left
  // over and stops on it before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  // Passing the collector makes it the display reporter in place of the library's default.
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  // Built after the run, when the map is complete.
  const Summary summary(collector.results);
  std::printf("\nFigures:\n");
  print_goals(summary);
  print_run_loop(summary);
  print_screen(summary);
  print_terminal(summary);
  print_image(summary);
  print_scrolling(summary);
  print_links(summary);
  print_startup(summary);
  // A MISS does not change the exit status; it is only printed.
  return 0;
}
