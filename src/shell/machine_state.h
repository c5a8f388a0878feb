// The state that the shell and the interpreter share for the life of the
// machine.
#pragma once

#include <string>

#include "console/keyboard.h"
#include "console/screen.h"

namespace k4 {

struct MachineState {
  bool graphics_on = false;  // the screen shows graphics mode ("gr" .. "text")
  float plot_color = 4;      // colour of "plot", "hlin" and "vlin"; any value
  std::uint8_t plot_index = 4;  // colour_index(plot_color): set both with set_plot_color
  std::string line_buffer;   // the line being typed, as typed
  bool recognised = false;   // something accepted the current immediate line
  int cursor_col = 2;        // where the next typed key is echoed, 1-40
  int cursor_row = 4;        // row of the (last part of the) current input line
  int line_length = 0;       // keys accepted into the line, 0-128
  Key last_key;              // the key last polled

  void set_plot_color(float colour) {
    plot_color = colour;
    plot_index = colour_index(colour);
  }

  static constexpr int kMaxLineKeys = 128;
  // The longest text the machine holds. Backspace takes one character off
  // the buffer even after a two-character key, so without this bound
  // alternating such keys and Backspace would grow the buffer forever.
  static constexpr std::size_t kMaxTextLength = 32767;
};

}  // namespace k4
