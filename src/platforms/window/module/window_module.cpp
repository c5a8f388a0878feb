// The window as a module of its own: SDL and the many libraries it pulls in
// are loaded only when k4 is asked for a window, so that k4 in a terminal
// starts without them.
#include "platforms/host/entry.h"

extern "C" __attribute__((visibility("default"))) int k4_window_main(const k4::Options* options) {
  return k4::run_window(*options);
}
