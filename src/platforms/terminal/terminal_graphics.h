// How k4 draws in the terminal it runs in: with character cells or as
// images, from what was asked (--graphics, else K4_GRAPHICS) and from what
// the terminal answers.
//
// Nothing waits for the answers for good. The questions go out at start;
// the first frame waits for them only briefly (kFirstFrameWait), and
// whenever they come later, however late, the choice is made again and the
// renderer replaced: a slow link gets the picture the moment its answers
// arrive. A resize asks the largest sixel image again, since a terminal
// may tie it to its window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platforms/host/options.h"
#include "platforms/terminal/graphics_probe.h"
#include "platforms/terminal/image_renderer.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

// How long the first frame waits for the answers: a terminal on the same
// machine answers in a few milliseconds.
inline constexpr std::chrono::milliseconds kFirstFrameWait{30};

// What was asked: --graphics, else K4_GRAPHICS, else auto. A K4_GRAPHICS
// that is none of the four is reported on standard error (so call this
// before the terminal is taken) and taken as auto.
Options::Graphics wanted_graphics(const Options& options);

// Where the terminal's answers are read when keys come from elsewhere: the
// terminal's own descriptor if it is open for reading, else -1.
int answers_fd(int out_fd);

class TerminalGraphics {
 public:
  // `window` reads the terminal's text area in pixels now (0x0 when it
  // does not say); `cells` is the character-cell renderer, used for cells
  // and wherever the picture does not fit. Environment: TMUX, STY, TERM.
  TerminalGraphics(Options::Graphics wanted, bool can_ask, TerminalSize size,
                   std::function<PixelSize()> window, TerminalRenderer cells);

  // The questions to write now; empty when nothing is to be asked.
  std::string take_questions();
  // Every answer asked for is in (or nothing was asked).
  bool answered() const { return !asked_ || parser_.done(); }
  // The kitty graphics query is out, its answer not yet in.
  bool kitty_awaited() const { return asked_ && !parser_.done() && !kitty_settled_; }
  // A reply the key decoder found. True when the renderer was replaced:
  // the terminal must be redrawn (after old_leave()).
  bool reply(std::string_view sequence);
  // The terminal's size changed.
  void resized(TerminalSize size);
  // Cells drawn with `cells` from now on (the terminal turned out to
  // decode UTF-8): the renderer is replaced, and must redraw.
  void use_cells(TerminalRenderer cells);

  ScreenRenderer& renderer() { return *renderer_; }
  const ScreenRenderer& renderer() const { return *renderer_; }
  ImageProtocol protocol() const { return choice_.protocol; }
  // What takes away the replaced renderer's images; emptied.
  std::string take_old_leave();

 private:
  struct Choice {
    ImageProtocol protocol = ImageProtocol::Cells;
    PixelSize cell, sixel_limit;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  Choice choose() const;
  bool rebuild(bool anew = false);

  Options::Graphics wanted_;
  bool multiplexer_;
  bool asked_ = false;
  std::string questions_;
  bool ask_limit_again_ = false;  // resized while the last question was out
  bool kitty_settled_ = false;     // the answers to the first questions came
  TerminalSize size_;
  std::function<PixelSize()> window_;
  TerminalRenderer cells_;
  ProbeParser parser_;
  Choice choice_;
  std::unique_ptr<ScreenRenderer> renderer_;
  std::string old_leave_;
};

}  // namespace k4
