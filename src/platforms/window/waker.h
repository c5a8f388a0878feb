// Wakes a window waiting in SDL_WaitEvent when something outside SDL needs
// it: a signal arrived (always), or a descriptor it was given became
// readable (piped input while the driver wants bytes, a file being typed
// in). A thread polls them and pushes an SDL_USEREVENT; it reads nothing,
// and the window's own thread then reads what arrived.
#pragma once

#include <mutex>
#include <thread>

namespace k4 {

class Waker {
 public:
  // Installs the signal handlers and starts watching. SDL must be
  // initialised (its event queue takes the wake-up events).
  Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  // Stops and joins the thread.
  ~Waker();

  // Also wakes the window once when `a` or `b` (each -1 for none) becomes
  // readable. Once it has woken for one, it watches neither until the next
  // call, so that a descriptor left readable (bytes not wanted yet) never
  // wakes it again and again.
  void watch(int a, int b);

 private:
  void run();

  int control_[2] = {-1, -1};  // a byte written: stopping_ or watched_ changed
  std::mutex mutex_;
  int watched_[2] = {-1, -1};  // guarded by mutex_
  bool stopping_ = false;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace k4
