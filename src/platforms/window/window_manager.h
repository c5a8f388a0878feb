// What the desktop's window manager does for the window.
#pragma once

#include <SDL.h>

#include "console/rect.h"

namespace k4 {

// Whether the X server has a window manager that makes a window full screen
// when asked (_NET_WM_STATE_FULLSCREEN among what it says it supports).
// Without one (a bare X server, a kiosk) nothing answers SDL's request: the
// window keeps its size while SDL draws for the screen's. Other video
// drivers (Wayland) always have a compositor that does it. Xlib is the one
// SDL has loaded already, looked up rather than linked.
bool manager_does_full_screen(SDL_Window* window);

// The part of the window that the frame a window manager put it in leaves
// in sight. Some managers (evilwm) hold the window to its smallest size
// but make their frame, which cuts the window off, as small as asked.
class FrameSight {
 public:
  // Asks for the events that tell when the frame changes (SDL passes them
  // on as SDL_SYSWMEVENT).
  explicit FrameSight(SDL_Window* window);
  // Whether `event` may have changed the part in sight: the frame was
  // moved or sized, the window put in another frame.
  bool changes(const SDL_Event& event);
  // The part in sight of the window of width x height, in its pixels: the
  // whole of it where there is no frame, or nothing known of one.
  Rect in_sight(int width, int height);

 private:
  void watch_parent();
  SDL_Window* window_;
  unsigned long own_ = 0, parent_ = 0;  // X's windows; 0 where not X11
};

}  // namespace k4
