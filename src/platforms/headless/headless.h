// The headless platform: keys are the bytes of an input stream, nothing is
// drawn, and time is a virtual clock that jumps to whatever the machine
// waits for, so the start-up pause costs no wall time.
#pragma once

#include "platforms/common/key_script.h"
#include "platforms/common/platform.h"

namespace k4 {

class HeadlessPlatform : public Platform {
 public:
  // Reads keys from file descriptor `fd` (standard input in k4).
  explicit HeadlessPlatform(int fd) : fd_(fd) {}

  Clock::time_point now() override { return now_; }
  bool collect(Machine& machine) override;
  void wait(Clock::time_point deadline) override;
  void present(const Screen&) override {}
  void restore() override {}

 private:
  enum class Read { Some, Ended, Interrupted };
  Read read_more();

  int fd_;
  Clock::time_point now_{};
  KeyScript input_;  // bytes read and not typed in yet
  bool ended_ = false;
};

}  // namespace k4
