// Wakes a window waiting in SDL when a signal arrives: a thread watches the
// signal pipe and pushes an SDL_USEREVENT; the loop then reads the signal
// flags (take_interrupt, termination_requested).
#pragma once

#include <thread>

namespace k4 {

class SignalWatch {
 public:
  // Installs the signal handlers and starts watching. SDL must be
  // initialised (its event queue takes the wake-up events).
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Stops and joins the thread.
  ~SignalWatch();

 private:
  void watch();

  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace k4
