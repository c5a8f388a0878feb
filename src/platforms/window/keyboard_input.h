// Turns SDL's key and text events into what the machine's keyboard does:
// key-downs, queued key texts, and stop requests.
#pragma once

#include <SDL.h>

#include <optional>

#include "platforms/common/keymap.h"

namespace k4 {

// Where the keys go; the machine in k4, a recorder in tests.
class KeyTarget {
 public:
  virtual ~KeyTarget() = default;
  virtual void key_down() = 0;
  virtual void push_key(Key key) = 0;
  // A stored program runs: Ctrl+C and Ctrl+Break stop it instead.
  virtual bool running_program() const = 0;
  virtual void request_stop() = 0;
};

// What a key event asked of the window itself.
enum class WindowCommand { None, ToggleFullScreen, ToggleShape };

class KeyboardInput {
 public:
  // Handles SDL_KEYDOWN, SDL_KEYUP and SDL_TEXTINPUT; other events are
  // ignored.
  WindowCommand handle(const SDL_Event& event, KeyTarget& target);

 private:
  // A press whose meaning the text SDL reports for it decides: right Alt
  // (Alt on some layouts, AltGr on others) and Space (a dead key before it
  // makes it the accent).
  struct TextDecides {
    PhysicalKey key;
    KeyResult own;      // what the press gives when its text is its own character
    char32_t own_char;  // that character: the key's unshifted one on this layout
    bool own_without_text;  // no text at all also means `own` (else nothing)
  };

  WindowCommand key_down(const SDL_KeyboardEvent& event, KeyTarget& target);
  void deliver(const KeyResult& result, PhysicalKey key, KeyTarget& target);
  void text(const char* utf8, KeyTarget& target);
  void decide(const char* utf8, KeyTarget& target);
  // Another key event came before any text: the waiting press is settled.
  void settle(KeyTarget& target);

  AltCodeEntry alt_code_;
  // The key just pressed was turned into a key text (or nothing) on its own;
  // the text SDL reports for the same press is not a second key.
  bool swallow_text_ = false;
  // The last key-down waits for its text (SDL reports it right after).
  std::optional<TextDecides> waiting_;
};

}  // namespace k4
