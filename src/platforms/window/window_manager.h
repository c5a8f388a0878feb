// What the desktop's window manager does for the window.
#pragma once

#include <SDL.h>

namespace k4 {

// Whether the X server has a window manager that makes a window full screen
// when asked (_NET_WM_STATE_FULLSCREEN among what it says it supports).
// Without one (a bare X server, a kiosk) nothing answers SDL's request: the
// window keeps its size while SDL draws for the screen's. Other video
// drivers (Wayland) always have a compositor that does it. Xlib is the one
// SDL has loaded already, looked up rather than linked.
bool manager_does_full_screen(SDL_Window* window);

}  // namespace k4
