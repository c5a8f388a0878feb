#include "shell/machine.h"

#include <algorithm>

#include "console/convert.h"

namespace k4 {

namespace {
constexpr std::string_view kBanner[] = {
    "Korvel K4 Emulator v.1b",
    "A home computer of 1983, brought back",
    "in 40 columns and 16 colours",
};
}  // namespace

Machine::Machine() : executor_(state_, store_, screen_) {}

void Machine::start() {
  if (started_) return;
  started_ = true;
  state_ = MachineState{};
  editor_ = LineEditor{};
  screen_.clear_screen();
  for (std::string_view line : kBanner) screen_.print_line(line);
  screen_.set_display_mode(DisplayMode::TextMode);
  screen_.set_text_window(1, kTextRows);
  screen_.clear_screen();
  pause_.start(1);
  status_ = MachineStatus::Pausing;
}

// After the pause: the title on row 1, the first prompt on row 5.
void Machine::finish_start_up() {
  screen_.move_cursor(1, 15);
  screen_.print_line("Korvel K4");
  // A fresh editor stands on row 4 and new_prompt() adds one, hence row 5.
  editor_.new_prompt(screen_);
}

int Machine::focus_row() const {
  if (executor_.running()) return screen_.row();
  return std::clamp(editor_.row(), 1, kTextRows);
}

MachineStatus Machine::run(std::uint64_t budget) {
  if (!started_) start();
  while (status_ != MachineStatus::Exited && budget > 0) {
    if (!prompt_shown_) {
      if (pause_.active()) return status_ = MachineStatus::Pausing;
      finish_start_up();
      prompt_shown_ = true;
    }
    if (executor_.running()) {
      const auto result = executor_.continue_run(budget);
      budget -= std::min(budget, executor_.steps_taken());
      if (result == Executor::RunStatus::Exit) return status_ = MachineStatus::Exited;
      if (result == Executor::RunStatus::BudgetSpent) return status_ = MachineStatus::Busy;
      editor_.after_line(executor_.row());
      editor_.new_prompt(screen_);
      continue;
    }
    const Key key = keys_.poll_key();
    if (key.empty()) {
      if (input_ended_) return status_ = MachineStatus::Exited;
      return status_ = MachineStatus::WaitingForKey;
    }
    --budget;
    // A line's statements use the budget as a run's do: a row a step.
    const std::uint64_t rows_before = screen_.rows_moved();
    if (editor_.key(key, screen_)) dispatch_line();
    budget -= std::min(budget, screen_.rows_moved() - rows_before);
  }
  if (status_ != MachineStatus::Exited) status_ = MachineStatus::Busy;
  return status_;
}

// Enter: nothing for an empty line, a run for "run", else the line is
// executed at once; "?Syntax Error" when nothing accepted it.
void Machine::dispatch_line() {
  const std::string line = lower_case(editor_.line());
  if (line.empty()) return editor_.new_prompt(screen_);
  if (line == "run") {
    executor_.begin_run(editor_.row());  // the run goes on in run(); the prompt follows it
    return;
  }
  const Outcome outcome = executor_.execute_immediate(line, editor_.row());
  if (outcome.leave) {
    status_ = MachineStatus::Exited;
    return;
  }
  editor_.after_line(outcome.row);
  if (!outcome.recognised) editor_.syntax_error(screen_);
  editor_.new_prompt(screen_);
}

}  // namespace k4
