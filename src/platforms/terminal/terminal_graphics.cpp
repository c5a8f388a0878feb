#include "platforms/terminal/terminal_graphics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace k4 {

namespace {

// The Linux console and dumb terminals show no images and may print the
// questions as text: they are not asked.
bool never_asked(const char* term) {
  return term && (std::strcmp(term, "linux") == 0 || std::strcmp(term, "dumb") == 0);
}

// Where the answers can be read: the keyboard's descriptor, or when keys
// come from a file or a pipe, the terminal's own if it is open for reading.
int answer_fd(int in_fd, int out_fd, bool keys_from_terminal) {
  if (keys_from_terminal) return in_fd;
  const int flags = ::fcntl(out_fd, F_GETFL);
  if (::isatty(out_fd) == 1 && flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return out_fd;
  return -1;
}

}  // namespace

Options::Graphics wanted_graphics(const Options& options) {
  if (options.graphics) return *options.graphics;
  const char* env = std::getenv("K4_GRAPHICS");
  if (!env || !*env) return Options::Graphics::Auto;
  if (const auto wanted = parse_graphics(env)) return *wanted;
  std::fprintf(stderr, "k4: K4_GRAPHICS=%s is not auto, kitty, sixel or cells; asking the terminal\n", env);
  return Options::Graphics::Auto;
}

TerminalGraphics setup_graphics(Options::Graphics wanted, int in_fd, int out_fd, bool keys_from_terminal,
                                TerminalSize size, TerminalRenderer cells) {
  TerminalGraphics result;
  const bool multiplexer = inside_multiplexer(std::getenv("TMUX"), std::getenv("STY"), std::getenv("TERM"));
  const PixelSize window = window_pixels(out_fd);
  const bool automatic = wanted == Options::Graphics::Auto;
  bool ask = wanted != Options::Graphics::Cells;
  if (automatic && (multiplexer || never_asked(std::getenv("TERM")))) ask = false;
  if (!automatic && window.known()) ask = false;  // the cell size is all it would tell
  const int answers = ask ? answer_fd(in_fd, out_fd, keys_from_terminal) : -1;

  auto parser = std::make_unique<ProbeParser>();
  if (answers >= 0) {
    std::string typed;
    probe_terminal(answers, out_fd, kProbeTimeout, *parser, typed);
    if (keys_from_terminal) result.typed = std::move(typed);
    if (!parser->done() && keys_from_terminal) result.late_answers = std::move(parser);
  }
  const TerminalAbilities abilities = result.late_answers ? result.late_answers->abilities() : parser->abilities();

  result.protocol = choose_protocol(wanted, abilities, multiplexer);
  PixelSize cell = cell_size(window, size, abilities);
  if (result.protocol != ImageProtocol::Cells && !cell.known()) {
    if (automatic)
      result.protocol = ImageProtocol::Cells;
    else
      cell = kAssumedCell;
  }
  auto cell_renderer = std::make_unique<CellRenderer>(std::move(cells));
  if (result.protocol == ImageProtocol::Cells) {
    result.renderer = std::move(cell_renderer);
    return result;
  }
  ImageSettings settings;
  settings.protocol = result.protocol;
  settings.cell = cell;
  settings.sixel_limit = abilities.sixel_limit;
  settings.window_pixels = [out_fd] { return window_pixels(out_fd); };
  result.renderer = std::make_unique<ImageRenderer>(std::move(settings), std::move(cell_renderer));
  return result;
}

}  // namespace k4
