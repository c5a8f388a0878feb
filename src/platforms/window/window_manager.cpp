#include "platforms/window/window_manager.h"

// Last: Xlib's macros would clash with the names of other headers.
#include <SDL_syswm.h>

#include <algorithm>
#include <vector>

namespace k4 {

bool manager_does_full_screen(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem != SDL_SYSWM_X11) return true;
  static void* xlib = SDL_LoadObject("libX11.so.6");
  if (!xlib) return true;
  using InternAtom = Atom (*)(Display*, const char*, Bool);
  using GetProperty = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                              unsigned long*, unsigned long*, unsigned char**);
  using Free = int (*)(void*);
  using DefaultRoot = Window (*)(Display*);
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
  using Sync = int (*)(Display*, Bool);
  const auto intern = reinterpret_cast<InternAtom>(SDL_LoadFunction(xlib, "XInternAtom"));
  const auto get = reinterpret_cast<GetProperty>(SDL_LoadFunction(xlib, "XGetWindowProperty"));
  const auto free = reinterpret_cast<Free>(SDL_LoadFunction(xlib, "XFree"));
  const auto root_of = reinterpret_cast<DefaultRoot>(SDL_LoadFunction(xlib, "XDefaultRootWindow"));
  const auto set_handler =
      reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(xlib, "XSetErrorHandler"));
  const auto sync = reinterpret_cast<Sync>(SDL_LoadFunction(xlib, "XSync"));
  if (!intern || !get || !free || !root_of || !set_handler || !sync) return true;
  Display* display = info.info.x11.display;
  const Window root = root_of(display);
  // A property's values (32-bit items, as Xlib hands them: longs) on a
  // window; none when the window or the property is not there.
  const auto values = [&](Window of, const char* property, Atom type) {
    std::vector<unsigned long> out;
    const Atom name = intern(display, property, True);
    if (name == None) return out;
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (get(display, of, name, 0, 4096, False, type, &got_type, &format, &count, &after,
            &data) == Success &&
        data && format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    if (data) free(data);
    return out;
  };
  // A window manager that left keeps its properties on the root window;
  // the window they name, which proves it is running, is gone then (and
  // asking about a window that is gone is an error, not to end k4).
  sync(display, False);
  const ErrorHandler before = set_handler([](Display*, XErrorEvent*) { return 0; });
  const auto check = values(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  const bool running = check.size() == 1 &&
                       values(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
  sync(display, False);
  set_handler(before);
  if (!running) return false;
  const Atom full = intern(display, "_NET_WM_STATE_FULLSCREEN", True);
  const auto supported = values(root, "_NET_SUPPORTED", XA_ATOM);
  return full != None && std::find(supported.begin(), supported.end(), full) != supported.end();
#else
  return true;
#endif
}

}  // namespace k4
