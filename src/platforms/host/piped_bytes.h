// Standard input that is a file or a pipe: its bytes are typed in, read
// while the driver has room for them, so that a long input is never held
// whole; its end is the end of input.
#pragma once

#include "platforms/driver/driver.h"

namespace k4 {

class PipedBytes {
 public:
  explicit PipedBytes(int fd) : fd_(fd) {}

  // Hands what can be read now to the sink, as far as it has room; at the
  // end of the input, says so. Never blocks.
  void collect(InputSink& sink);
  // The descriptor to wait on for more, or -1 (ended, or the sink is full).
  // The sink's room is asked afresh: the step since collect() may have
  // taken every byte that waited.
  int wait_fd() const;

 private:
  int fd_;
  const InputSink* sink_ = nullptr;
  bool ended_ = false;
};

}  // namespace k4
