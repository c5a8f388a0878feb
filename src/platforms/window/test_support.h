// Shared by the window's tests: SDL without a display, and the pictures
// of test_picture.h.
#pragma once

#include <cstdlib>

#include "test_picture.h"

namespace k4::testing {

// SDL with its offscreen video and dummy audio drivers, so that tests need
// no display and no sound card.
inline void use_unseen_sdl_drivers() {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
}

}  // namespace k4::testing
