// Stored lines are decoded once and a run executes the decoded form. This
// target runs random programs both that way and through a reference that
// reads every line's text at every step, as the statements are written:
// slot by slot, matching words and reading numbers each time. Both must
// leave the same screen and surface, the same state and the same store,
// after the same number of steps, for a run cut into random slices; and
// each line typed in immediate mode must have the same effect both ways.
//
// Input: a first byte of settings (graphics shown, the colour, the row),
// then lines separated by '\n'. A line that starts with digits is stored in
// that slot (modulo 6501), any other line in the slot after the previous
// one; the rest, after one separator, is its text, lower-cased.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/convert.h"
#include "interpreter/executor.h"

namespace {

constexpr std::uint64_t kRunBudget = 8000;  // enough to walk the whole store once

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decoded and reference differ: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The reference: the statements executed from their text.
struct Reference {
  k4::Screen screen;
  k4::ProgramStore store;
  bool graphics_on = false;
  float plot_color = 4;
  bool recognised = false;
  int cursor_row = 4;

  enum class Flow { Next, EndRun, Exit };
  enum class Result { Finished, BudgetSpent, Exit };

  static std::size_t find_from(std::string_view s, char c, std::size_t from) {
    if (from > s.size()) return s.size() + 1;
    const std::size_t at = s.find(c, from - 1);
    return at == std::string_view::npos ? s.size() + 1 : at + 1;
  }

  static std::uint8_t colour_index(float colour) {
    if (!std::isfinite(colour)) return 15;
    double low = std::fmod(k4::to_whole(colour), 256.0);
    if (low < 0) low += 256.0;
    const int index = static_cast<int>(low);
    return static_cast<std::uint8_t>(index > 15 ? 15 : index);
  }

  // kind 0 plot, 1 hlin, 2 vlin.
  void bar(std::string_view command, int kind) {
    const std::size_t n = command.size();
    const std::size_t q = find_from(command, '(', 5);
    if (q > n) return;
    const std::size_t r = find_from(command, ',', q);
    if (r > n) return;
    const std::size_t s = find_from(command, ')', r);
    auto number = [&](std::size_t first, std::size_t last) {
      const long long count = static_cast<long long>(last) - static_cast<long long>(first) + 1;
      return k4::to_single(k4::numeric_value(k4::mid_part(command, static_cast<long long>(first), count)));
    };
    const float a = number(q + 1, r - 1);
    const float b = number(r + 1, s - 1);
    float c = 0;
    if (kind != 0) c = number(find_from(command, ',', s) + 1, n);
    recognised = true;
    const double x = 6.0 * a, y = 4.0 * b;
    const float x1 = k4::to_single(x), y1 = k4::to_single(y);
    float x2 = k4::single_sum(x, 6.0), y2 = k4::single_sum(y, 4.0);
    if (kind == 1) x2 = k4::single_sum(x, 6.0 * c);
    if (kind == 2) y2 = k4::single_sum(y, 4.0 * c);
    screen.fill_box_index(x1, y1, x2, y2, colour_index(plot_color));
  }

  void list() {
    recognised = true;
    screen.print_line("");
    cursor_row += 1;
    for (int n = 0; n < k4::ProgramStore::kSlots; ++n) {
      const std::string& text = store.slot(n);
      if (text.empty()) continue;
      k4::print_number(screen, static_cast<float>(n));
      screen.print_text("  ");
      screen.print_line(text);
      cursor_row += 1;
    }
    screen.print_line("");
    screen.print_line("");
    cursor_row += 2;
    if (cursor_row > 24) cursor_row = 24;
  }

  void gr() {
    recognised = true;
    screen.set_display_mode(k4::DisplayMode::GraphicsMode);
    screen.set_text_window(22, 25);
    screen.set_viewport(40, 0, 280, 160);
    graphics_on = true;
    cursor_row = 22;
  }

  void text() {
    recognised = true;
    screen.set_display_mode(k4::DisplayMode::TextMode);
    screen.set_text_window(1, 25);
    graphics_on = false;
    cursor_row = 0;
  }

  Flow execute(std::string_view command, bool run, float& counter) {
    if (command.empty()) return Flow::Next;
    const long long n = static_cast<long long>(command.size());
    if (command.substr(0, 4) == "goto") {
      if (run) counter = k4::single_sum(k4::numeric_value(k4::mid_part(command, 6, n - 5)), -1.0);
      return Flow::Next;
    }
    if (command.substr(0, 4) == "plot") {
      if (graphics_on) bar(command, 0);
    } else if (command.substr(0, 4) == "vlin") {
      if (graphics_on) bar(command, 2);
    } else if (command.substr(0, 4) == "hlin") {
      if (graphics_on) bar(command, 1);
    } else if (command.substr(0, 6) == "color=") {
      plot_color = k4::to_single(k4::numeric_value(k4::mid_part(command, 7, n - 6)));
      recognised = true;
    } else if (command == "end") {
      if (run) return Flow::EndRun;
    } else if (command == "end korvel") {
      recognised = true;
      return Flow::Exit;
    } else if (command == "new") {
      recognised = true;
      store.clear_all();
    } else if (command == "list") {
      list();
    } else if (command == "home") {
      recognised = true;
      if (graphics_on) {
        for (int i = 0; i < 7; ++i) screen.print_line("");
        cursor_row = 21;
      } else {
        screen.clear_screen();
        cursor_row = 0;
      }
    } else if (command == "gr") {
      gr();
    } else if (command == "text") {
      text();
    } else if (command.substr(0, 5) == "print") {
      recognised = true;
      const std::size_t quote = command.find('"');
      if (quote != std::string_view::npos) {
        const long long j = static_cast<long long>(quote) + 1;
        screen.print_line(k4::mid_part(command, j + 1, n - j - 1));
      }
      cursor_row += 1;
    }
    return Flow::Next;
  }

  // The run from slot 0, one slot a step and one more for each row the
  // output moved on to, until `budget` steps are used (a statement begun
  // is finished, so the last may go over).
  Result run(std::uint64_t budget) {
    float counter = 0;
    const std::uint64_t rows_before = screen.rows_moved();
    for (std::uint64_t steps = 0;; ++steps) {
      if (steps + (screen.rows_moved() - rows_before) >= budget) return Result::BudgetSpent;
      if (!std::isfinite(counter)) return Result::Finished;
      const double whole = k4::to_whole(counter);
      if (whole < 0 || whole >= k4::ProgramStore::kRunEnd) return Result::Finished;
      const Flow flow = execute(store.slot(static_cast<int>(whole)), true, counter);
      if (flow == Flow::Exit) return Result::Exit;
      if (flow == Flow::EndRun) counter = k4::ProgramStore::kRunEnd - 1;
      counter += 1.0f;
      if (counter == k4::ProgramStore::kRunEnd) return Result::Finished;
    }
  }
};

// The machine's own executor over the same kind of state.
struct Decoded {
  k4::Screen screen;
  k4::MachineState state;
  k4::ProgramStore store;
  k4::Executor executor{state, store, screen};
  int row = 4;  // the row bookkeeping, as the shell keeps it
};

bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void compare(const Reference& r, const Decoded& d, bool stores) {
  const k4::Screen& a = r.screen;
  const k4::Screen& b = d.screen;
  expect(a.mode() == b.mode() && a.width() == b.width(), "display mode");
  expect(a.window_top() == b.window_top() && a.window_bottom() == b.window_bottom(), "text window");
  expect(a.row() == b.row() && a.column() == b.column(), "cursor");
  const k4::Viewport &va = a.viewport(), &vb = b.viewport();
  expect(va.left == vb.left && va.top == vb.top && va.right == vb.right && va.bottom == vb.bottom, "viewport");
  expect(a.cells() == b.cells(), "text cells");
  expect(a.pixels() == b.pixels(), "pixels");
  expect(a.bells() == b.bells(), "bells");
  expect(r.graphics_on == d.state.graphics_on, "graphics flag");
  expect(same_float(r.plot_color, d.state.plot_color), "plot colour");
  expect(Reference::colour_index(r.plot_color) == d.state.plot_index, "plot colour index");
  expect(r.cursor_row == d.row, "row bookkeeping");
  if (!stores) return;
  for (int n = 0; n < k4::ProgramStore::kSlots; ++n) expect(r.store.slot(n) == d.store.slot(n), "store");
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return -1;
  // Kept off the stack (they are large) and made afresh for each input.
  static auto* reference = new Reference;
  static auto* decoded = new Decoded;
  Reference& r = *reference;
  Decoded& d = *decoded;
  r.store.clear_all();
  d.store.clear_all();
  r.screen = k4::Screen();
  d.screen = k4::Screen();
  r.graphics_on = false;
  d.state = k4::MachineState();

  const std::uint8_t settings = data[0];
  for (k4::Screen* s : {&r.screen, &d.screen}) {
    s->set_display_mode(k4::DisplayMode::TextMode);
    s->set_text_window(1, 25);
  }
  r.cursor_row = d.row = settings % 26;
  r.plot_color = static_cast<float>((settings >> 5) * 3);
  d.state.set_plot_color(r.plot_color);
  if (settings & 0x10) {
    r.gr();
    d.row = d.executor.execute_immediate("gr", d.row).row;
  }

  const std::string_view program(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string_view> lines = lines_of(program);
  int slot = -1;
  for (std::string_view line : lines) {
    std::size_t digits = 0;
    int number = 0;
    while (digits < line.size() && digits < 5 && line[digits] >= '0' && line[digits] <= '9')
      number = number * 10 + (line[digits++] - '0');
    slot = digits ? number % k4::ProgramStore::kSlots : (slot + 1) % k4::ProgramStore::kSlots;
    const std::string text = k4::lower_case(line.substr(digits ? std::min(digits + 1, line.size()) : 0));
    r.store.set(slot, text);
    d.store.set(slot, text);
  }

  // The run, the decoded one in slices of varying length.
  const Reference::Result want = r.run(kRunBudget);
  d.executor.begin_run(d.row);
  std::uint64_t steps = 0, slice = 1 + settings % 7;
  k4::Executor::RunStatus got = k4::Executor::RunStatus::BudgetSpent;
  while (steps < kRunBudget) {
    const std::uint64_t budget = std::min(slice, kRunBudget - steps);
    got = d.executor.continue_run(budget);
    steps += d.executor.steps_taken();
    if (got != k4::Executor::RunStatus::BudgetSpent) break;
    expect(d.executor.steps_taken() >= budget, "a slice that pauses has used its whole budget");
    slice = slice * 3 + 1;
  }
  d.row = d.executor.row();
  switch (want) {
    case Reference::Result::Finished:
      expect(got == k4::Executor::RunStatus::Finished, "the run finishes");
      break;
    case Reference::Result::Exit:
      expect(got == k4::Executor::RunStatus::Exit, "the run leaves the machine");
      break;
    case Reference::Result::BudgetSpent:
      expect(got == k4::Executor::RunStatus::BudgetSpent && steps >= kRunBudget, "the run goes on");
      break;
  }
  compare(r, d, true);
  if (want == Reference::Result::Exit) return 0;

  // The same lines typed in immediate mode (numbered ones are line entry,
  // the same code both ways, and are left out).
  for (std::string_view line : lines) {
    if (line.empty() || (line[0] >= '0' && line[0] <= '9')) continue;
    const std::string command = k4::lower_case(line);
    r.recognised = false;
    float unused = 0;
    const bool left = r.execute(command, false, unused) == Reference::Flow::Exit;
    const k4::Outcome outcome = d.executor.execute_immediate(command, d.row);
    d.row = outcome.row;
    expect(left == outcome.leave, "immediate line leaves the machine");
    expect(r.recognised == outcome.recognised, "immediate line recognised");
    compare(r, d, false);
    if (left) break;
  }
  compare(r, d, true);
  return 0;
}
