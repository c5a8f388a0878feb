// The decoded key events of a terminal as the facts the driver takes: keys
// pressed and released, with the character the terminal says they type,
// and pasted text.
//
// Whether the terminal reports key releases (the progressive keyboard
// protocol, once it answers) goes with every press: only then does the
// driver take Alt with keypad digits as a character's code, since
// elsewhere no release would ever end the code.
#pragma once

#include <vector>

#include "platforms/driver/driver.h"
#include "platforms/driver/keymap.h"
#include "platforms/terminal/terminal_input.h"

namespace k4 {

class TerminalKeys {
 public:
  // The terminal reports releases from now on (or no longer).
  void set_releases_reported(bool reported) { releases_ = reported; }
  bool releases_reported() const { return releases_; }

  // Tells `sink` what `events` did; `pressed_now` says the keys went down
  // just now (not typed ahead before k4 could read them). The terminal's
  // replies and reports are no key events: skipped.
  void deliver(const std::vector<TerminalEvent>& events, InputSink& sink, bool pressed_now) const;

 private:
  bool releases_ = false;
};

}  // namespace k4
