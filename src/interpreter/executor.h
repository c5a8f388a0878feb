// The statement executor: one immediate line at a time, or a run through the
// store in bounded slices so that the platform gets control back between
// them (to refresh the display, collect keys, or stop the run).
#pragma once

#include <atomic>
#include <cstdint>

#include "interpreter/statements.h"

namespace k4 {

class Executor {
 public:
  explicit Executor(Context ctx) : ctx_(ctx) {}

  enum class Outcome { Done, Exit };  // Exit: "end korvel" was executed

  // Executes state.line_buffer once in immediate mode.
  Outcome execute_immediate();

  // Starts a run at slot 0.
  void begin_run();
  bool running() const { return running_; }

  enum class RunStatus { Finished, Paused, Exit };
  // Goes on with the run for at most `budget` steps (one step per slot
  // visited), or until `stop` is raised, which ends the run. Paused means
  // the budget ran out with the run unfinished.
  RunStatus continue_run(std::uint64_t budget, const std::atomic<bool>& stop);

  // How many steps the last continue_run took.
  std::uint64_t steps_taken() const { return steps_; }

 private:
  void execute(const Statement& statement, std::string_view command);

  Context ctx_;
  bool running_ = false;
  // The run's counter: while it is a whole number 0-6499 that slot is
  // whole_slot_ and slot_counter_ is not kept; otherwise whole_slot_ is -1.
  int whole_slot_ = 0;
  float slot_counter_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace k4
