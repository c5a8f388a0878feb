#include "interpreter/executor.h"

#include <cmath>

#include "console/convert.h"

namespace k4 {

namespace {

// The "plot", "hlin" and "vlin" lines from `bars` on, up to `most` of them
// and the first slot that is not one, drawn in `index`; how many. Out of
// the run's loop, so that the series has the registers to itself.
[[gnu::noinline]] int fill_bars(Screen& screen, const ProgramStore::Bar* bars, int most, std::uint8_t index) {
  return screen.fill_pixel_boxes(
      most,
      [bars](int i, PixelBox& box) {
        const ProgramStore::Bar bar = bars[i];
        if (bar.left == ProgramStore::kNotBar) return false;
        box = PixelBox{bar.left, bar.top, bar.right, bar.bottom};
        return true;
      },
      index);
}

}  // namespace

Outcome Executor::execute_immediate(std::string_view command, int row) {
  outcome_ = Outcome{};
  outcome_.row = row;
  if (!command.empty() && command[0] >= '0' && command[0] <= '9') enter_line(ctx_, command);
  const Statement statement = decode_statement(command);
  switch (statement.op) {
    case Op::None:
    case Op::Goto:  // "goto" and "end" act only in a run
    case Op::End:
      break;
    case Op::EndKorvel:
      outcome_.recognised = true;
      outcome_.leave = true;
      break;
    default:
      execute(statement, command);
  }
  return outcome_;
}

void Executor::begin_run(int row) {
  outcome_ = Outcome{};
  outcome_.row = row;
  running_ = true;
  stop_requested_ = false;
  whole_slot_ = 0;
  slot_counter_ = 0;
}

// The run reads slot to_whole(counter) and stops when the counter reaches
// 6500, or, after a jump, when the slot it would read lies outside 0-6499
// or the counter is not a number at all.
//
// While the counter is a whole number 0-6499 the run follows it as that
// slot, and moves from a slot without a statement to the next slot that has
// one in a single go, counting a step for every slot passed (adding 1 to a
// whole float below 2^24 is exact, so the counter takes the values it would
// take step by step). Any other counter goes through to_whole one step at a
// time.
Executor::RunStatus Executor::continue_run(std::uint64_t budget) {
  const ProgramStore& store = ctx_.store;
  // The counter lives in locals while the run goes on (whole: the slot it
  // stands for, or -1, as whole_slot_ and slot_counter_).
  int whole = whole_slot_;
  float counter = slot_counter_;
  std::uint64_t steps = 0;
  std::uint64_t empty = 0;  // of those, steps over slots without a statement
  const std::uint64_t rows_before = ctx_.screen.rows_moved();
  std::uint64_t rows = 0;  // rows the output moved on to, each a step of the budget
  RunStatus status = RunStatus::Finished;
  while (true) {
    if (steps + rows >= budget) {
      status = RunStatus::BudgetSpent;
      break;
    }
    if (stop_requested_) break;
    int slot = whole;
    if (slot < 0) {
      if (!std::isfinite(counter)) break;
      const double rounded = to_whole(counter);
      if (rounded < 0 || rounded >= ProgramStore::kRunEnd) break;
      slot = static_cast<int>(rounded);
    }
    const Statement& statement = store.statement(slot);
    ++steps;
    // Slots from `from` on, up to the end, that the budget has room for
    // (this step included).
    const auto slots_left = [&](int from) {
      const std::uint64_t room = budget - steps - rows + 1;
      return room < std::uint64_t(ProgramStore::kRunEnd - from) ? static_cast<int>(room) : ProgramStore::kRunEnd - from;
    };
    if (statement.op == Op::Bar && whole >= 0 && ctx_.state.graphics_on) {
      // The commonest statement of long runs: this line and the "plot",
      // "hlin" and "vlin" lines right after it, a step each, in one go.
      const int done = fill_bars(ctx_.screen, store.bars() + slot, slots_left(slot), ctx_.state.plot_index);
      outcome_.recognised = true;
      steps += static_cast<std::uint64_t>(done - 1);
      whole = slot + done;
      if (whole == ProgramStore::kRunEnd) break;
      continue;
    }
    if (statement.op == Op::Goto) {
      whole = statement.slot;
      if (whole >= 0) continue;
      counter = statement.number;
      if (counter == ProgramStore::kRunEnd) break;
      continue;
    }
    if (statement.op == Op::None && whole >= 0) {
      const int next = store.next_statement(slot + 1, slot + slots_left(slot));
      steps += static_cast<std::uint64_t>(next - slot - 1);
      empty += static_cast<std::uint64_t>(next - slot);
      if (next == ProgramStore::kRunEnd) break;
      whole = next;
      continue;
    }
    if (statement.op == Op::End) break;  // the counter is set to 6499, and the step makes it 6500
    if (statement.op == Op::EndKorvel) {
      outcome_.leave = true;
      status = RunStatus::Exit;
      break;
    }
    execute(statement, store.slot(slot));
    rows = ctx_.screen.rows_moved() - rows_before;
    // The step's advance of the counter by one.
    if (whole >= 0) {
      if (++whole == ProgramStore::kRunEnd) break;
    } else {
      counter += 1.0f;
      if (counter == ProgramStore::kRunEnd) break;
      whole = whole_slot(counter);
    }
  }
  whole_slot_ = whole;
  slot_counter_ = counter;
  steps_ = steps + rows;
  statements_ += steps - empty;
  if (status != RunStatus::BudgetSpent) running_ = false;
  return status;
}

// The statements that act in both modes, other than "end korvel".
void Executor::execute(const Statement& statement, std::string_view command) {
  switch (statement.op) {
    case Op::Bar:
      return bar_statement(ctx_, statement);
    case Op::Color:
      return color_statement(ctx_, statement);
    case Op::New:
      return new_statement(ctx_);
    case Op::List:
      return list_program(ctx_);
    case Op::Home:
      return home_statement(ctx_);
    case Op::Gr:
      return gr_statement(ctx_);
    case Op::Text:
      return text_statement(ctx_);
    case Op::Print:
      return print_statement(ctx_, statement, command);
    case Op::None:
    case Op::Goto:
    case Op::End:
    case Op::EndKorvel:
      return;
  }
}

}  // namespace k4
