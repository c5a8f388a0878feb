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

Machine::Machine() : executor_(Context{state_, store_, screen_}) {}

void Machine::start() {
  if (started_) return;
  started_ = true;
  state_ = MachineState{};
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
  new_prompt();
}

int Machine::focus_row() const {
  if (executor_.running()) return screen_.row();
  return std::clamp(state_.cursor_row, 1, kTextRows);
}

void Machine::request_stop() {
  if (executor_.running()) stop_.store(true, std::memory_order_relaxed);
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
      const auto result = executor_.continue_run(budget, stop_);
      budget -= std::min(budget, executor_.steps_taken());
      if (result == Executor::RunStatus::Exit) return status_ = MachineStatus::Exited;
      if (result == Executor::RunStatus::Paused) return status_ = MachineStatus::Busy;
      end_run();
      continue;
    }
    const Key key = keys_.poll_key();
    if (key.empty()) {
      if (input_ended_) return status_ = MachineStatus::Exited;
      return status_ = MachineStatus::WaitingForKey;
    }
    --budget;
    handle_key(key);
  }
  if (status_ != MachineStatus::Exited) status_ = MachineStatus::Busy;
  return status_;
}

void Machine::end_run() {
  stop_.store(false, std::memory_order_relaxed);
  new_prompt();
}

void Machine::new_prompt() {
  state_.recognised = false;
  state_.line_buffer.clear();
  state_.cursor_col = 2;
  state_.cursor_row += 1;
  state_.line_length = 0;
  if (state_.cursor_row > kTextRows) state_.cursor_row = kTextRows;
  screen_.move_cursor(state_.cursor_row, 1);
  screen_.print_line("]");
  // The prompt's line end on row 25 scrolled it up to row 24.
  if (state_.cursor_row == kTextRows) state_.cursor_row = kTextRows - 1;
}

// One key of the line editor. Every echo ends its line, so statement output
// starts at column 1 of the row below the input.
void Machine::handle_key(Key key) {
  state_.last_key = key;
  if (key.is_character(kEnter)) return dispatch_line();
  if (key.is_character(kBackspace)) {
    erase_last();
    state_.last_key = Key();
  }
  const Key& k = state_.last_key;
  if (!k.empty() && state_.line_length < MachineState::kMaxLineKeys &&
      state_.line_buffer.size() + k.size() <= MachineState::kMaxTextLength) {
    state_.line_buffer.append(k.text());
    screen_.move_cursor(state_.cursor_row, state_.cursor_col);
    screen_.print_line(k.text());
    state_.cursor_col += 1;
    state_.line_length += 1;
  }
  if (state_.cursor_row == kTextRows && !k.empty()) state_.cursor_row = kTextRows - 1;
  if (state_.cursor_col == kTextColumns + 1) {
    state_.cursor_col = 1;
    state_.cursor_row += 1;
  }
}

void Machine::erase_last() {
  if (state_.line_length == 0) return;
  state_.line_length -= 1;
  state_.cursor_col -= 1;
  if (state_.cursor_col == 0) {
    state_.cursor_row -= 1;
    state_.cursor_col = kTextColumns;
  }
  screen_.move_cursor(state_.cursor_row, state_.cursor_col);
  screen_.print_line(" ");
  state_.line_buffer.pop_back();
}

void Machine::dispatch_line() {
  const std::string line = lower_case(state_.line_buffer);
  if (line.empty()) return new_prompt();
  if (line == "run") {
    executor_.begin_run();  // the run goes on in run(); the prompt follows it
    return;
  }
  if (executor_.execute_immediate() == Executor::Outcome::Exit) {
    status_ = MachineStatus::Exited;
    return;
  }
  if (!state_.recognised) syntax_error();
  new_prompt();
}

void Machine::syntax_error() {
  screen_.move_cursor(state_.cursor_row, 1);
  screen_.print_line("");
  screen_.print_line("?Syntax Error");
  if (state_.cursor_row < 23) state_.cursor_row += 2;
}

}  // namespace k4
