// SDL's key and text events as the facts the driver takes: keys pressed,
// with the character the layout produced for them, and keys released.
#pragma once

#include <SDL.h>

#include <optional>

#include "platforms/driver/driver.h"
#include "platforms/driver/keymap.h"

namespace k4 {

// What a key event asked of the window itself.
enum class WindowCommand { None, ToggleFullScreen, ToggleShape };

class KeyboardInput {
 public:
  // Handles SDL_KEYDOWN, SDL_KEYUP and SDL_TEXTINPUT; other events are
  // ignored.
  WindowCommand handle(const SDL_Event& event, InputSink& sink);

 private:
  // A key-down whose meaning the text SDL reports right after it decides.
  struct Waiting {
    enum class Kind {
      Text,      // a key that types the layout's character: the text is it
      RightAlt,  // right Alt alone (Alt on some layouts, AltGr on others)
                 // with a key that types: its own character means Alt
      Space,     // a blank, or the accent of a dead key pressed before it
    };
    Kind kind;
    PhysicalKey key;
    Modifiers mods;
    char32_t own_char;  // RightAlt: the key's unshifted character on this layout
  };

  WindowCommand key_down(const SDL_KeyboardEvent& event, InputSink& sink);
  void decide(const char* utf8, InputSink& sink);
  // Another key event came before any text: the waiting press is settled.
  void settle(InputSink& sink);

  // The press went to the sink on its own; the text SDL reports for the
  // same press is not a second key.
  bool swallow_text_ = false;
  std::optional<Waiting> waiting_;
};

}  // namespace k4
