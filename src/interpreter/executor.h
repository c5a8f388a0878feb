// The statement executor: one immediate line at a time, or a run through the
// store in bounded slices so that its caller gets control back between
// them (to refresh the display, collect keys, or stop the run).
#pragma once

#include <cstdint>
#include <string_view>

#include "interpreter/statements.h"

namespace k4 {

class Executor {
 public:
  Executor(MachineState& state, ProgramStore& store, Screen& screen)
      : ctx_{state, store, screen, outcome_} {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Executes one line typed at the prompt, already lower-cased, whose input
  // ended on `row`: line entry for a numbered line, then the statement it
  // matches. Outcome::row is where the row bookkeeping stands afterwards.
  Outcome execute_immediate(std::string_view command, int row);

  // Starts a run at slot 0, from the input line on `row`.
  void begin_run(int row);
  bool running() const { return running_; }

  // Ends the run before its next step; ignored when nothing runs. Called
  // between slices by whoever drives the machine (a signal handler only
  // raises its own flag, which that loop turns into this call).
  void request_stop() {
    if (running_) stop_requested_ = true;
  }

  enum class RunStatus {
    Finished,     // the counter reached 6500, left the store, or a stop was requested
    BudgetSpent,  // the budget ran out with the run unfinished: continue it
    Exit,         // "end korvel"
  };
  // Goes on with the run for at most `budget` steps: one step per slot
  // visited, and one more for each row a statement's output moved on to,
  // so that a statement that prints much (a list) uses the budget as its
  // work does. A statement begun is always finished: the last may go over.
  // Where the budget ends changes nothing of what the run does.
  RunStatus continue_run(std::uint64_t budget);

  // How much of the budget the last continue_run used.
  std::uint64_t steps_taken() const { return steps_; }
  // Steps on slots that hold a statement, in all runs so far: what a run
  // paced to statements a second counts.
  std::uint64_t statements_run() const { return statements_; }
  // The row bookkeeping as the run's statements have left it so far.
  int row() const { return outcome_.row; }

 private:
  void execute(const Statement& statement, std::string_view command);

  Outcome outcome_;
  Context ctx_;
  bool running_ = false;
  bool stop_requested_ = false;
  // The run's counter: while it is a whole number 0-6499 that slot is
  // whole_slot_ and slot_counter_ is not kept; otherwise whole_slot_ is -1.
  int whole_slot_ = 0;
  float slot_counter_ = 0;
  std::uint64_t steps_ = 0;
  std::uint64_t statements_ = 0;
};

}  // namespace k4
