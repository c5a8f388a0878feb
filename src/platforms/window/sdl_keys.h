// SDL's keyboard in the machine's terms: which physical key an SDL key
// event names, and which modifiers it carries.
#pragma once

#include <SDL.h>

#include "platforms/driver/keymap.h"

namespace k4 {

// Letters follow the layout (the key event's keycode), so Ctrl+A is the key
// marked A; every other key its position (the scancode).
PhysicalKey physical_key(const SDL_Keysym& keysym);
Modifiers modifiers(Uint16 sdl_mod);

}  // namespace k4
