/*
 * Answers two questions about the window by asking the X server: whether a running window manager
 * lists full screen among what it supports, and which part of the window its parent window leaves
 * in view. The Xlib functions are looked up at run time in libX11.so.6. Without X11 or one of
 * those functions, the answers fall back to true and to the whole window. FrameSight looks up the
 * parent at construction and again whenever the window is reparented, while in_sight() asks for
 * the geometry afresh at each call.
 */
#include "platforms/window/window_manager.h"

// Last: Xlib's macros would clash with the names of other headers.
#include <SDL_syswm.h>

#include <algorithm>
#include <vector>

namespace k4 {

bool manager_does_full_screen(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads the version to learn which layout of the struct the caller was built with, so it
  // must be filled in before the call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem != SDL_SYSWM_X11) return true;
  // Loaded at the first call and never unloaded, so the functions taken from it stay valid.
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
    // True asks only for an atom that already exists: a name nobody has interned gives None, and
    // no window can have such a property.
    const Atom name = intern(display, property, True);
    if (name == None) return out;
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 items are read. A property of another type
    // also succeeds, but with a count of 0.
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
  // The handler is one for the whole process. The sync before it leaves errors of earlier requests
  // to the old handler.
  const ErrorHandler before = set_handler([](Display*, XErrorEvent*) { return 0; });
  const auto check = values(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  // The window named on the root must carry the same property naming itself: if the root says
  // 0x400001, so must 0x400001. A window that is gone yields an empty list, which differs from
  // `check`.
  const bool running = check.size() == 1 &&
                       values(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
  // Errors arrive late; this brings in those of the reads above while the quiet handler is still
  // in place.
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

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// The few Xlib calls the frame needs, from the Xlib SDL has loaded.
struct Xlib {
  using QueryTree = int (*)(Display*, Window, Window*, Window*, Window**, unsigned*);
  using GetAttributes = int (*)(Display*, Window, XWindowAttributes*);
  using SelectInput = int (*)(Display*, Window, long);
  using Free = int (*)(void*);
  QueryTree query_tree = nullptr;
  GetAttributes attributes = nullptr;
  SelectInput select_input = nullptr;
  Free free = nullptr;
  bool ok = false;
};

// Filled in once, at the first call; a failed load is not tried again.
const Xlib& xlib() {
  static const Xlib x = [] {
    Xlib l;
    void* so = SDL_LoadObject("libX11.so.6");
    if (!so) return l;
    l.query_tree = reinterpret_cast<Xlib::QueryTree>(SDL_LoadFunction(so, "XQueryTree"));
    l.attributes = reinterpret_cast<Xlib::GetAttributes>(SDL_LoadFunction(so, "XGetWindowAttributes"));
    l.select_input = reinterpret_cast<Xlib::SelectInput>(SDL_LoadFunction(so, "XSelectInput"));
    l.free = reinterpret_cast<Xlib::Free>(SDL_LoadFunction(so, "XFree"));
    l.ok = l.query_tree && l.attributes && l.select_input && l.free;
    return l;
  }();
  return x;
}

Display* display_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

}  // namespace
#endif

FrameSight::FrameSight(SDL_Window* window) : window_(window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // `own_` is set only past this check, so the other methods use the Xlib functions without
  // testing `ok` again.
  if (!xlib().ok || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  own_ = info.info.x11.window;
  // SDL leaves these events off by default, and changes() needs the raw X events they carry.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  watch_parent();
#endif
}

void FrameSight::watch_parent() {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = display_of(window_);
  if (!display) return;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // A failed request (a window gone) is let pass: see lost_display.h.
  if (!xlib().query_tree(display, own_, &root, &parent, &children, &count)) parent = 0;
  // Xlib allocates the list of children, which is not wanted here but is the caller's to free.
  if (children) xlib().free(children);
  // A parent that is the root means no frame: 0 makes in_sight() answer with the whole window.
  parent_ = parent == root ? 0 : parent;
  if (parent_) xlib().select_input(display, parent_, StructureNotifyMask);
#endif
}

bool FrameSight::changes(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!own_ || event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type == ReparentNotify && x.xreparent.window == own_) {
    // The new parent must be selected for events here, or its later moves and resizes would go
    // unnoticed.
    watch_parent();
    return true;
  }
  return parent_ && x.type == ConfigureNotify && x.xconfigure.window == parent_;
#else
  (void)event;
  return false;
#endif
}

Rect FrameSight::in_sight(int width, int height) {
  const Rect whole{0, 0, width, height};
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = parent_ ? display_of(window_) : nullptr;
  if (!display) return whole;
  XWindowAttributes own{}, frame{};
  if (!xlib().attributes(display, own_, &own) || !xlib().attributes(display, parent_, &frame))
    return whole;
  // The window at (own.x, own.y) inside the frame, cut by its edges.
  const int left = std::max(0, -own.x), top = std::max(0, -own.y);
  // For example, a 1280x800 window at (-100, 0) in a 1000x800 frame gives left 100 and right
  // min(1280, 1100) = 1100, so {100, 0, 1000, 800}.
  const int right = std::min(width, frame.width - own.x), bottom = std::min(height, frame.height - own.y);
  if (right <= left || bottom <= top) return whole;
  return {left, top, right - left, bottom - top};
#else
  return whole;
#endif
}

}  // namespace k4
