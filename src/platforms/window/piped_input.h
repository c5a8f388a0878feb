// Standard input that is not a terminal, for the window: its bytes are the
// keys, as in every other platform. A thread of its own reads it, so that
// the window can sleep in SDL_WaitEvent; each chunk read wakes the window
// with an SDL_USEREVENT.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <string>

#include "platforms/driver/driver.h"

namespace k4 {

class PipedInput {
 public:
  // Starts reading `fd`. SDL must be initialised.
  explicit PipedInput(int fd);
  PipedInput(const PipedInput&) = delete;
  PipedInput& operator=(const PipedInput&) = delete;
  // Stops and joins the reader.
  ~PipedInput();

  // Hands the bytes read so far to the sink while it wants them; once the
  // input has ended, says so.
  void collect(InputSink& sink);
  // Something was read (or the end was met) that collect() has not handed on.
  bool has_news();

 private:
  void read_loop();

  // Bytes read ahead are held to this many; the reader waits beyond it.
  static constexpr std::size_t kReadAhead = 1 << 20;

  int fd_;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable room_;
  std::string bytes_;  // read, not handed on yet; guarded by mutex_
  bool ended_ = false;  // guarded by mutex_
  bool ended_told_ = false;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace k4
