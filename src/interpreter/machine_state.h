// What the statements keep from one line to the next, at the prompt and in
// a run. The line editor's own bookkeeping is not here: it lives in the
// shell, which hands the interpreter the row of the input line and takes
// back where the statements left it (Outcome).
#pragma once

#include <cstdint>

#include "console/screen.h"

namespace k4 {

struct MachineState {
  bool graphics_on = false;  // the screen shows graphics mode ("gr" .. "text")
  float plot_color = 4;      // colour of "plot", "hlin" and "vlin"; any value
  std::uint8_t plot_index = 4;  // colour_index(plot_color): set both with set_plot_color

  void set_plot_color(float colour) {
    plot_color = colour;
    plot_index = colour_index(colour);
  }
};

}  // namespace k4
