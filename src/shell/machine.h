// The whole machine: start-up, the prompt and its line editor, line
// dispatch and the executor, over one Screen, key queue and store.
//
// Its owner drives it (in k4, the one driver every platform shares): it
// pushes keys and key-down events, gives clock ticks, calls run() for a
// bounded slice of work, and has screen() shown when its version()
// changed. run() never blocks and never spins: when it has nothing to do
// it returns and says what it is waiting for.
#pragma once

#include <cstdint>

#include "console/keyboard.h"
#include "console/screen.h"
#include "interpreter/executor.h"
#include "interpreter/machine_state.h"
#include "interpreter/program_store.h"
#include "shell/line_editor.h"

namespace k4 {

enum class MachineStatus {
  Pausing,        // in the start-up pause: wants clock ticks or a key going down
  WaitingForKey,  // at the prompt with the key queue empty
  Busy,           // the slice ended with work left (a long run): call run() again
  Exited,         // "end korvel", or redirected input has ended
};

class Machine {
 public:
  // Steps of work in one slice that the owner may hand out between checks
  // of its clock and input.
  static constexpr std::uint64_t kDefaultSlice = 20000;

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Start-up: banner, the text screen, and the start of the pause.
  void start();

  // Queues a key; false when the queue is full (the key is not taken).
  bool push_key(Key key) { return keys_.push(key); }
  std::size_t key_room() const { return keys_.room(); }
  std::size_t keys_waiting() const { return keys_.size(); }
  // Takes the `n` oldest waiting keys away untyped.
  void drop_keys(std::size_t n) { keys_.drop(n); }
  // A key went down (before it is queued): ends the pause.
  void key_down() { pause_.key_down(); }
  // One tick of the 18.2 Hz clock.
  void tick() { pause_.tick(); }
  // Redirected input is exhausted: once the queue is empty, the machine exits.
  void end_of_input() { input_ended_ = true; }
  // Ends a running program at its next step; ignored when nothing runs.
  void request_stop() { executor_.request_stop(); }
  // At the prompt: takes back the line typed so far, as Backspaces would.
  void take_back_line() {
    if (prompt_shown_ && !executor_.running()) editor_.take_back(screen_);
  }

  // Does at most `budget` steps of work (keys handled, statements run,
  // rows their output moved on to; the last may go over).
  MachineStatus run(std::uint64_t budget = kDefaultSlice);
  MachineStatus status() const { return status_; }
  // Statements run so far (steps over empty slots not counted).
  std::uint64_t statements_run() const { return executor_.statements_run(); }
  // A stored program is running (keys typed now wait for the prompt).
  bool running_program() const { return executor_.running(); }

  const Screen& screen() const { return screen_; }
  // The row (1-25) a view that cannot show all 25 keeps in sight: the input
  // line at the prompt, the row output goes to while a program runs.
  int focus_row() const;
  const ProgramStore& store() const { return store_; }
  // For the core's own tests and checks: the statements' state and the
  // line editor. Platforms need neither (focus_row() is what a view uses).
  const MachineState& state() const { return state_; }
  const LineEditor& editor() const { return editor_; }

 private:
  MachineStatus current_status() const;
  void finish_start_up();
  void dispatch_line();

  Screen screen_;
  MachineState state_;
  ProgramStore store_;
  KeyQueue keys_;
  Pause pause_;
  Executor executor_;
  LineEditor editor_;
  bool started_ = false;
  bool prompt_shown_ = false;
  bool input_ended_ = false;
  MachineStatus status_ = MachineStatus::Pausing;
};

}  // namespace k4
