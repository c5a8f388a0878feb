// How k4 draws in the terminal it runs in: the choice between character
// cells and images, made once at start from what was asked (--graphics,
// else K4_GRAPHICS) and from what the terminal answers.
#pragma once

#include <memory>
#include <string>

#include "platforms/common/options.h"
#include "platforms/terminal/graphics_probe.h"
#include "platforms/terminal/image_renderer.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

// How long a terminal has to answer, in all.
inline constexpr std::chrono::milliseconds kProbeTimeout{100};

// What was asked: --graphics, else K4_GRAPHICS, else auto. A K4_GRAPHICS
// that is none of the four is reported on standard error (so call this
// before the terminal is taken) and taken as auto.
Options::Graphics wanted_graphics(const Options& options);

struct TerminalGraphics {
  std::unique_ptr<ScreenRenderer> renderer;
  ImageProtocol protocol = ImageProtocol::Cells;
  // Keys typed while the terminal was being asked, for the key decoder.
  std::string typed;
  // When the terminal had not answered in time: its answers may still
  // come among the keys, and filter() takes them out. Null otherwise.
  std::unique_ptr<ProbeParser> late_answers;
};

// With the terminal already taken (raw, alternate screen): asks it when
// the choice needs its answers, on out_fd, reading them from in_fd (or
// from out_fd when keys come from elsewhere), and returns the renderer.
// `cells` is the character-cell renderer, used for cells and wherever the
// picture does not fit.
TerminalGraphics setup_graphics(Options::Graphics wanted, int in_fd, int out_fd, bool keys_from_terminal,
                                TerminalSize size, TerminalRenderer cells);

}  // namespace k4
