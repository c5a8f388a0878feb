#include "platforms/window/lost_display.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace k4 {

namespace {

// Xlib's handler type, without Xlib's headers: the display is opaque here.
using IOErrorHandler = int (*)(void* display);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);
using ErrorHandler = int (*)(void* display, void* event);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

struct Watch {
  void* x11 = nullptr;  // our reference to the library SDL loaded
  SetIOErrorHandler set = nullptr;
  IOErrorHandler previous = nullptr;
  std::function<void()> on_lost;
};

Watch& watch() {
  static Watch w;
  return w;
}

// Never returns: Xlib would end the process itself, with nothing kept.
[[noreturn]] int display_lost(void*) {
  static bool lost = false;
  if (lost) ::_exit(1);  // an X call made while keeping the program
  lost = true;
  const char* name = std::getenv("DISPLAY");
  std::fprintf(stderr, "k4: the connection to the display %s was lost\n", name ? name : "");
  if (watch().on_lost) watch().on_lost();
  std::fflush(nullptr);
  // Not exit(): the libraries' own clean-up would talk to the display.
  ::_exit(1);
}

// A request that failed is no reason to end. Most often the window it
// named belonged to another client that has just gone (a selection's
// requestor, a drop's source, a tool that sent keys); Xlib's default
// handler would print the error and exit at once, keeping nothing.
int request_failed(void*, void*) { return 0; }

}  // namespace

void let_failed_requests_pass() {
  // Loaded for good: Xlib keeps the handler for the life of the process.
  static void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return;
  const auto set = reinterpret_cast<SetErrorHandler>(::dlsym(x11, "XSetErrorHandler"));
  if (set) set(request_failed);
}

bool watch_for_lost_display(std::function<void()> on_lost) {
  Watch& w = watch();
  if (!w.x11) {
    w.x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!w.x11) return false;
    w.set = reinterpret_cast<SetIOErrorHandler>(::dlsym(w.x11, "XSetIOErrorHandler"));
    if (!w.set) {
      ::dlclose(w.x11);
      w.x11 = nullptr;
      return false;
    }
    w.previous = w.set(display_lost);
  }
  w.on_lost = std::move(on_lost);
  return true;
}

void stop_watching_display() {
  Watch& w = watch();
  w.on_lost = nullptr;
  if (!w.x11) return;
  w.set(w.previous);
  ::dlclose(w.x11);
  w = Watch{};
}

}  // namespace k4
