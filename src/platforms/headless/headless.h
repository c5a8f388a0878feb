// The headless platform: keys are the bytes of an input stream, nothing is
// drawn, and time is a virtual clock that jumps to whatever the machine
// waits for, so the start-up pause costs no wall time.
#pragma once

#include "platforms/host/piped_bytes.h"
#include "platforms/host/platform.h"

namespace k4 {

class HeadlessPlatform : public Platform {
 public:
  // Reads keys from file descriptor `fd` (standard input in k4).
  explicit HeadlessPlatform(int fd) : input_(fd) {}

  Clock::time_point now() override { return now_; }
  void collect(InputSink& sink) override;
  void wait(const Step& step) override;
  void present(const View&) override {}
  void restore() override {}

 private:
  PipedBytes input_;
  Clock::time_point now_{};
};

}  // namespace k4
