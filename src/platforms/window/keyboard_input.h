// Turns SDL's key and text events into what the machine's keyboard does:
// key-downs, key texts, Ctrl+C and Ctrl+Break, pushed into the driver.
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
  // A press whose meaning the text SDL reports for it decides: right Alt
  // (Alt on some layouts, AltGr on others) and Space (a dead key before it
  // makes it the accent).
  struct TextDecides {
    PhysicalKey key;
    Modifiers mods;
    KeyResult own;      // what the press gives when its text is its own character
    char32_t own_char;  // that character: the key's unshifted one on this layout
    bool own_without_text;  // no text at all also means `own` (else nothing)
  };

  WindowCommand key_down(const SDL_KeyboardEvent& event, InputSink& sink);
  void deliver(const KeyResult& result, PhysicalKey key, Modifiers mods, InputSink& sink);
  void text(const char* utf8, InputSink& sink);
  void decide(const char* utf8, InputSink& sink);
  // Another key event came before any text: the waiting press is settled.
  void settle(InputSink& sink);

  AltCodeEntry alt_code_;
  // The key just pressed was turned into a key text (or nothing) on its own;
  // the text SDL reports for the same press is not a second key.
  bool swallow_text_ = false;
  // The last key-down waits for its text (SDL reports it right after).
  std::optional<TextDecides> waiting_;
};

}  // namespace k4
