#include "interpreter/executor.h"

#include <cmath>

#include "console/convert.h"

namespace k4 {

namespace {

// The slot read by a counter that is a whole number from 0 to 6499, or -1
// for any other counter (NaN included), which needs to_whole.
int whole_slot(float counter) {
  if (!(counter >= 0 && counter < ProgramStore::kRunEnd)) return -1;
  const int slot = static_cast<int>(counter);
  return static_cast<float>(slot) == counter ? slot : -1;
}

// The first slot after `from` (an empty slot) that holds a line, is `last`,
// or is reached with `stop` raised; every slot passed over is one step.
int skip_empty_slots(const ProgramStore& store, int from, int last, const std::atomic<bool>& stop) {
  int slot = from + 1;
  while (slot < last && store.slot(slot).empty() && !stop.load(std::memory_order_relaxed)) ++slot;
  return slot;
}

}  // namespace

Executor::Outcome Executor::execute_immediate() {
  const std::string command = lower_case(ctx_.state.line_buffer);
  const std::string& typed = ctx_.state.line_buffer;
  if (!typed.empty() && typed[0] >= '0' && typed[0] <= '9') enter_line(ctx_, command);
  const Flow flow = execute(decode_statement(command), command, ExecMode::Immediate);
  return flow == Flow::Exit ? Outcome::Exit : Outcome::Done;
}

void Executor::begin_run() {
  running_ = true;
  slot_counter_ = 0;
}

// The run reads slot to_whole(counter) and stops when the counter reaches
// 6500, or, after a jump, when the slot it would read lies outside 0-6499
// or the counter is not a number at all.
//
// A whole counter on an empty slot moves over the empty slots after it in
// one go (adding 1 to a whole float below 2^24 is exact, so the counter
// takes the same values as step by step); any other counter goes through
// to_whole one step at a time.
Executor::RunStatus Executor::continue_run(std::uint64_t budget, const std::atomic<bool>& stop) {
  steps_ = 0;
  while (running_) {
    if (steps_ == budget) return RunStatus::Paused;
    if (stop.load(std::memory_order_relaxed)) break;
    int slot = whole_slot(slot_counter_);
    if (slot >= 0 && ctx_.store.slot(slot).empty()) {
      const std::uint64_t room = budget - steps_;
      const int last = room < std::uint64_t(ProgramStore::kRunEnd - slot) ? slot + static_cast<int>(room)
                                                                          : ProgramStore::kRunEnd;
      const int next = skip_empty_slots(ctx_.store, slot, last, stop);
      steps_ += static_cast<std::uint64_t>(next - slot);
      slot_counter_ = static_cast<float>(next);
      if (next == ProgramStore::kRunEnd) break;
      continue;
    }
    if (slot < 0) {
      if (!std::isfinite(slot_counter_)) break;
      const double whole = to_whole(slot_counter_);
      if (whole < 0 || whole >= ProgramStore::kRunEnd) break;
      slot = static_cast<int>(whole);
    }
    ++steps_;
    const Statement& statement = ctx_.store.statement(slot);
    if (statement.op != Op::None) {
      const Flow flow = execute(statement, ctx_.store.slot(slot), ExecMode::Run);
      if (flow == Flow::Exit) {
        running_ = false;
        return RunStatus::Exit;
      }
      if (flow == Flow::EndRun) slot_counter_ = ProgramStore::kRunEnd - 1;
    }
    slot_counter_ += 1.0f;
    if (slot_counter_ == ProgramStore::kRunEnd) break;
  }
  running_ = false;
  return RunStatus::Finished;
}

// "goto" and "end" act only in a run; in immediate mode nothing recognises
// them.
Executor::Flow Executor::execute(const Statement& statement, std::string_view command, ExecMode mode) {
  const bool run = mode == ExecMode::Run;
  switch (statement.op) {
    case Op::None:
      return Flow::Next;
    case Op::Goto:
      if (run) slot_counter_ = statement.number;
      return Flow::Next;
    case Op::Bar:
      bar_statement(ctx_, statement);
      return Flow::Next;
    case Op::Color:
      color_statement(ctx_, statement);
      return Flow::Next;
    case Op::End:
      return run ? Flow::EndRun : Flow::Next;
    case Op::EndKorvel:
      ctx_.state.recognised = true;
      return Flow::Exit;
    case Op::New:
      new_statement(ctx_);
      return Flow::Next;
    case Op::List:
      list_program(ctx_);
      return Flow::Next;
    case Op::Home:
      home_statement(ctx_);
      return Flow::Next;
    case Op::Gr:
      gr_statement(ctx_);
      return Flow::Next;
    case Op::Text:
      text_statement(ctx_);
      return Flow::Next;
    case Op::Print:
      print_statement(ctx_, statement, command);
      return Flow::Next;
  }
  return Flow::Next;
}

}  // namespace k4
