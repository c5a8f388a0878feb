// Standard input that is a file or a pipe: its bytes are typed in, read
// only as far as the driver takes them (Step::bytes_wanted), so that a long
// input is never held whole; its end is the end of input. Every platform
// reads it through this, on its own thread.
#pragma once

#include <cstddef>

#include "platforms/driver/driver.h"

namespace k4 {

class PipedBytes {
 public:
  explicit PipedBytes(int fd) : fd_(fd) {}

  // How many bytes the driver takes now, as its last step said; collect()
  // reads no more than that in all until the next want().
  void want(std::size_t bytes) { wanted_ = bytes; }
  // Hands what can be read now to the sink, as far as it is wanted; at the
  // end of the input, says so. Never blocks.
  void collect(InputSink& sink);
  // The descriptor to wait on while bytes are wanted, or -1 (none are, or
  // the input has ended).
  int wait_fd() const { return ended_ || wanted_ == 0 ? -1 : fd_; }
  bool ended() const { return ended_; }

 private:
  int fd_;
  // Before the first step: what a driver with nothing waiting takes.
  std::size_t wanted_ = Driver::kTypedAhead;
  bool ended_ = false;
};

}  // namespace k4
