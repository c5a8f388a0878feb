// Turns SDL's key and text events into what the machine's keyboard does:
// key-downs, key texts, Ctrl+C and Ctrl+Break, pushed into the driver.
#pragma once

#include <SDL.h>

#include "platforms/common/driver.h"
#include "platforms/common/keymap.h"

namespace k4 {

// What a key event asked of the window itself.
enum class WindowCommand { None, ToggleFullScreen, ToggleShape };

class KeyboardInput {
 public:
  // Handles SDL_KEYDOWN, SDL_KEYUP and SDL_TEXTINPUT; other events are
  // ignored.
  WindowCommand handle(const SDL_Event& event, InputSink& sink);

 private:
  WindowCommand key_down(const SDL_KeyboardEvent& event, InputSink& sink);
  void deliver(const KeyResult& result, PhysicalKey key, Modifiers mods, InputSink& sink);
  void text(const char* utf8, InputSink& sink);

  AltCodeEntry alt_code_;
  // The key just pressed was turned into a key text (or nothing) on its own;
  // the text SDL reports for the same press is not a second key.
  bool swallow_text_ = false;
};

}  // namespace k4
