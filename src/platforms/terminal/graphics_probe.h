// What the terminal can show besides characters, asked of the terminal
// itself: the kitty graphics query, the device attributes (attribute 4 is
// sixel), the largest sixel image (XTSMGRAPHICS) and the size of a cell in
// pixels. The name in TERM decides nothing, except that inside tmux or
// screen, which pass images through unreliably, nothing is asked at all.
//
// The parser is pure: fed the bytes that came back, it takes out the
// answers and keeps everything else. In a run the key decoder hands it the
// replies it found among the keys, whenever they come: nothing waits for
// them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platforms/host/options.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

struct PixelSize {
  int width = 0, height = 0;
  bool known() const { return width > 0 && height > 0; }
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// What a screen can be, whatever a terminal answers: a text area of at most
// 8192x8192 pixels (an 8K display is 7680x4320), a cell of at most 256x512.
// Larger answers are taken as these; each product of them fits an int.
inline constexpr PixelSize kLargestWindow{8192, 8192};
inline constexpr PixelSize kLargestCell{256, 512};
// `size` with each side at most `bound`'s (and never negative).
PixelSize clamped(PixelSize size, PixelSize bound);

// What a terminal said about itself; unknown sizes are 0x0.
struct TerminalAbilities {
  bool kitty_graphics = false;  // the graphics query came back "OK"
  bool sixel = false;           // attribute 4 among the device attributes
  bool answered = false;        // the device attributes came: nothing more will
  PixelSize sixel_limit;        // the largest sixel image
  PixelSize cell;               // one character cell (CSI 16 t)
  PixelSize text_area;          // the whole text area (CSI 14 t)
};

// The questions, all in one write. The device attributes come last: every
// terminal answers them, and in order, so their answer ends the wait.
std::string graphics_query();
// The largest sixel image again (it may follow the window's size), ended
// by the device attributes.
std::string sixel_limit_query();

class ProbeParser {
 public:
  // Takes the answers out of `bytes`; anything else is kept for keys(). A
  // sequence cut off at the end waits for the next feed().
  void feed(std::string_view bytes);
  // Nothing more will be read: a sequence still waiting is given back.
  void finish();
  // The device attributes have come: every answer is in.
  bool done() const { return abilities_.answered; }
  const TerminalAbilities& abilities() const { return abilities_; }
  // The bytes that were no answer, in the order they came; emptied.
  std::string take_keys();
  // The questions were asked again: done() waits for the next device
  // attributes.
  void asked_again() { abilities_.answered = false; }

 private:
  enum class Scan { Answer, NotAnswer, Incomplete };
  Scan scan_sequence(std::string_view s, std::size_t& length);
  Scan scan_apc(std::string_view s, std::size_t& length);
  Scan scan_csi(std::string_view s, std::size_t& length);
  void take_csi(char marker, std::string_view parameters, char final);
  void parse();

  TerminalAbilities abilities_;
  std::string pending_;  // not yet parsed: a sequence cut off at the end
  std::string keys_;
};

// Inside tmux or GNU screen: images do not reach the terminal reliably.
// Arguments are the values of TMUX, STY and TERM (null when unset).
bool inside_multiplexer(const char* tmux, const char* sty, const char* term);

// How pictures are shown: with character cells, or as images.
enum class ImageProtocol { Cells, Kitty, Sixel };

// The protocol for what was asked (command line or K4_GRAPHICS) and what
// the terminal said. auto: kitty where it answered the query, else sixel
// where it has attribute 4, else cells; cells inside a multiplexer.
ImageProtocol choose_protocol(Options::Graphics wanted, const TerminalAbilities& abilities, bool multiplexer);

// One cell in pixels: from the window size the terminal gives the kernel
// (`window`: ws_xpixel x ws_ypixel, 0 when it gives none), else from the
// answers. Unknown when neither tells.
PixelSize cell_size(PixelSize window, TerminalSize cells, const TerminalAbilities& abilities);

// ws_xpixel x ws_ypixel of the terminal on `fd`; 0x0 when not told.
PixelSize window_pixels(int fd);

}  // namespace k4
