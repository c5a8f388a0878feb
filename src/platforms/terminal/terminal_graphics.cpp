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

}  // namespace

Options::Graphics wanted_graphics(const Options& options) {
  if (options.graphics) return *options.graphics;
  const char* env = std::getenv("K4_GRAPHICS");
  if (!env || !*env) return Options::Graphics::Auto;
  if (const auto wanted = parse_graphics(env)) return *wanted;
  std::fprintf(stderr, "k4: K4_GRAPHICS=%s is not auto, kitty, sixel or cells; asking the terminal\n", env);
  return Options::Graphics::Auto;
}

int answers_fd(int out_fd) {
  const int flags = ::fcntl(out_fd, F_GETFL);
  if (::isatty(out_fd) == 1 && flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return out_fd;
  return -1;
}

TerminalGraphics::TerminalGraphics(Options::Graphics wanted, bool can_ask, TerminalSize size,
                                   std::function<PixelSize()> window, TerminalRenderer cells)
    : wanted_(wanted),
      multiplexer_(inside_multiplexer(std::getenv("TMUX"), std::getenv("STY"), std::getenv("TERM"))),
      size_(size),
      window_(std::move(window)),
      cells_(std::move(cells)) {
  const bool automatic = wanted == Options::Graphics::Auto;
  bool ask = can_ask && wanted != Options::Graphics::Cells;
  if (automatic && (multiplexer_ || never_asked(std::getenv("TERM")))) ask = false;
  if (!automatic && window_().known()) ask = false;  // the cell size is all it would tell
  if (ask) {
    asked_ = true;
    questions_ = graphics_query();
  }
  choice_ = choose();
  renderer_.reset();
  rebuild();
}

std::string TerminalGraphics::take_questions() {
  std::string out;
  out.swap(questions_);
  return out;
}

std::string TerminalGraphics::take_old_leave() {
  std::string out;
  out.swap(old_leave_);
  return out;
}

// Automatic: the picture only once every answer is in, so that the choice
// rests on all of them; until then, and without them, cells.
TerminalGraphics::Choice TerminalGraphics::choose() const {
  const bool automatic = wanted_ == Options::Graphics::Auto;
  const TerminalAbilities none;
  const TerminalAbilities& abilities = parser_.done() ? parser_.abilities() : none;
  Choice c;
  c.protocol = choose_protocol(wanted_, abilities, multiplexer_);
  if (c.protocol == ImageProtocol::Cells) return c;
  c.cell = cell_size(window_(), size_, abilities);
  if (!c.cell.known()) {
    if (automatic) return Choice{};
    c.cell = kAssumedCell;
  }
  c.sixel_limit = abilities.sixel_limit;
  return c;
}

// A renderer for the choice, when it is new; the old one's images are
// taken away first.
bool TerminalGraphics::rebuild(bool anew) {
  const Choice c = choose();
  if (renderer_ && c == choice_ && !anew) return false;
  if (renderer_) old_leave_ += renderer_->leave();
  choice_ = c;
  auto cells = std::make_unique<CellRenderer>(cells_);
  if (c.protocol == ImageProtocol::Cells) {
    renderer_ = std::move(cells);
    return true;
  }
  ImageSettings settings;
  settings.protocol = c.protocol;
  settings.cell = c.cell;
  settings.sixel_limit = c.sixel_limit;
  settings.window_pixels = window_;
  renderer_ = std::make_unique<ImageRenderer>(std::move(settings), std::move(cells));
  return true;
}

bool TerminalGraphics::reply(std::string_view sequence) {
  if (!asked_) return false;
  const bool was_done = parser_.done();
  parser_.feed(sequence);
  parser_.take_keys();  // a reply to nothing asked: dropped
  if (was_done || !parser_.done()) return false;
  kitty_settled_ = true;
  if (ask_limit_again_) {
    ask_limit_again_ = false;
    questions_ += sixel_limit_query();
    parser_.asked_again();
  }
  return rebuild();
}

void TerminalGraphics::use_cells(TerminalRenderer cells) {
  cells_ = std::move(cells);
  rebuild(true);
}

void TerminalGraphics::resized(TerminalSize size) {
  size_ = size;
  if (!asked_ || choice_.protocol != ImageProtocol::Sixel) return;
  if (!parser_.done()) {
    ask_limit_again_ = true;
    return;
  }
  questions_ += sixel_limit_query();
  parser_.asked_again();
}

}  // namespace k4
