// What the decoded key events of a terminal tell the driver: a key went
// down, the key text, Ctrl+C as the stop key, Ctrl+Break, pasted text.
//
// Where the terminal reports key releases (the progressive keyboard
// protocol), a character entered with Alt and the numeric keypad is typed
// when Alt goes up, as on the PC; elsewhere Alt with a keypad digit gives
// what the key table gives for it, since no release would ever end the
// code.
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
  // just now (not typed ahead before k4 could read them), so that they end
  // the start-up pause. The terminal's replies and reports are no key events:
  // skipped.
  void deliver(const std::vector<TerminalEvent>& events, InputSink& sink, bool pressed_now);

 private:
  void press(const TerminalEvent& event, InputSink& sink, bool pressed_now);

  bool releases_ = false;
  AltCodeEntry alt_code_;
};

}  // namespace k4
