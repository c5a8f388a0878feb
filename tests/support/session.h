// A machine driven by a script of keys, for tests and benchmarks: the pause is
// passed with clock ticks, keys are typed, and the machine works until it
// waits for the next key.
#pragma once

#include <string>
#include <string_view>

#include "shell/machine.h"

namespace k4 {

class Session {
 public:
  Session();

  // Types each byte as a one-character key; "\r" is Enter. Returns false
  // when the machine exited along the way.
  bool type(std::string_view keys);
  // Types one key of any kind.
  bool press(Key key);
  // Row `row` of the screen as text, trailing blanks dropped.
  std::string row(int row) const;
  // All 25 rows, each trailing-blank-trimmed, joined with "\n"; rows after
  // the last non-empty one are left out.
  std::string rows() const;

  Machine& machine() { return machine_; }
  const Screen& screen() const { return machine_.screen(); }
  const MachineState& state() const { return machine_.state(); }
  const LineEditor& editor() const { return machine_.editor(); }
  bool exited() const { return machine_.status() == MachineStatus::Exited; }

 private:
  void settle();
  Machine machine_;
};

}  // namespace k4
