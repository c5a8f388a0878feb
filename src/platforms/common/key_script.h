// Bytes typed in as keys, the way redirected input is read: a program file,
// a paste, a dropped file, or standard input that is not a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/keyboard.h"

namespace k4 {

class Machine;

// One line-end rule (CR or LF is Enter, LF after CR dropped), and keys only
// while the machine waits for one with nothing queued, so that a run a line
// starts finishes before the next byte is read and nothing is ever refused
// by a full queue.
class KeyScript {
 public:
  KeyScript() = default;
  explicit KeyScript(std::string bytes) : bytes_(std::move(bytes)) {}

  // More bytes to type after the ones already given.
  void append(std::string_view bytes);
  // Pushes the next keys if the machine waits for one. False once all the
  // bytes have been typed.
  bool feed(Machine& machine);
  bool done() const { return next_ == bytes_.size(); }
  // Bytes not typed in yet.
  std::size_t pending() const { return bytes_.size() - next_; }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
  RedirectedInput input_;
};

}  // namespace k4
