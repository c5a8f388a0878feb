// The image renderer's bytes fed into a model terminal that shows images:
// after every step of a session the terminal must show the machine's
// picture (as render_frame draws it) enlarged and centred, kitty exactly,
// sixel within its colour rounding, with black margins, and nothing that a
// real terminal would show wrongly.
#include "platforms/terminal/image_renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <vector>

#include "platforms/driver/framebuffer.h"
#include "support/image_test_support.h"
#include "support/session.h"

namespace k4 {
namespace {

using testing::ImageTerminal;

Pixels picture_of(const Screen& screen) {
  Pixels p{};
  const auto frame = render_frame(screen);
  std::transform(frame.begin(), frame.end(), p.begin(), [](auto v) { return static_cast<std::uint8_t>(v); });
  return p;
}

struct Geometry {
  TerminalSize size;
  PixelSize cell;
};

std::unique_ptr<ImageRenderer> make_renderer(ImageProtocol protocol, PixelSize cell, PixelSize window = {}) {
  ImageSettings settings;
  settings.protocol = protocol;
  settings.cell = cell;
  settings.window_pixels = [window] { return window; };
  return std::make_unique<ImageRenderer>(std::move(settings),
                                         std::make_unique<CellRenderer>(TerminalRenderer(ColourDepth::TrueColour)));
}

class ImageRendererTest : public ::testing::TestWithParam<ImageProtocol> {
 protected:
  ImageProtocol protocol() const { return GetParam(); }
  int tolerance() const { return protocol() == ImageProtocol::Kitty ? 0 : 1; }

  // The terminal shows the session's picture where the layout says, and
  // black around it.
  void expect_shown(const ImageTerminal& terminal, const ImageRenderer& renderer, const Session& session) {
    const auto& layout = renderer.layout();
    ASSERT_GE(layout.scale, 1);
    const auto shown = terminal.shown();
    EXPECT_EQ(testing::picture_difference(shown, layout.left, layout.top, layout.scale, picture_of(session.screen()),
                                          tolerance()),
              "");
    const int right = layout.left + 320 * layout.scale, bottom = layout.top + 200 * layout.scale;
    for (int y = 0; y < shown.height; ++y)
      for (int x = 0; x < shown.width; ++x) {
        if (x >= layout.left && x < right && y >= layout.top && y < bottom) continue;
        ASSERT_EQ(shown.at(x, y), 0u) << "margin pixel " << x << "," << y;
      }
    EXPECT_TRUE(terminal.faults.empty()) << terminal.faults.front();
    EXPECT_EQ(terminal.overlapping_placements(), "");
  }
};

}  // namespace

void PrintTo(ImageProtocol p, std::ostream* os) { *os << (p == ImageProtocol::Kitty ? "kitty" : "sixel"); }

namespace {

INSTANTIATE_TEST_SUITE_P(Protocols, ImageRendererTest, ::testing::Values(ImageProtocol::Kitty, ImageProtocol::Sixel),
                         [](const auto& test) { return test.param == ImageProtocol::Kitty ? "Kitty" : "Sixel"; });

// Text, graphics, scrolling and back to text: each frame an update of the
// last, and the terminal always showing the picture.
TEST_P(ImageRendererTest, ShowsThePictureAfterEveryStep) {
  Session session;
  const Geometry g{{37, 101}, {9, 17}};
  ImageTerminal terminal(g.size.rows, g.size.columns, g.cell.width, g.cell.height);
  auto renderer = make_renderer(protocol(), g.cell);
  terminal.feed(renderer->frame(session.screen(), 1, g.size));
  expect_shown(terminal, *renderer, session);
  EXPECT_EQ(renderer->layout().scale, 2);

  const char* steps[] = {"print \"hello\"\r", "gr\r", "color=12\r", "plot(5,5)\r", "hlin(0,39),20\r",
                         "color=3\r", "vlin(0,39),39\r", "print \"a\"\rprint \"b\"\rprint \"c\"\rprint \"d\"\r",
                         "text\r", "list\r"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    session.type(step);
    const std::string bytes = renderer->frame(session.screen(), 1, g.size);
    EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos) << "an update, not a redraw";
    terminal.feed(bytes);
    expect_shown(terminal, *renderer, session);
  }
  EXPECT_LE(terminal.kitty_images(), std::size_t{ImageRenderer::kBands + ImageRenderer::kTiles})
      << "images replaced, not stacked";
  EXPECT_LE(terminal.kitty_placements(), std::size_t{ImageRenderer::kBands} * (1 + ImageRenderer::kCellsPerBand));
}

TEST_P(ImageRendererTest, NothingWhenNothingChanged) {
  Session session;
  auto renderer = make_renderer(protocol(), {10, 20});
  const TerminalSize size{30, 80};
  EXPECT_FALSE(renderer->frame(session.screen(), 1, size).empty());
  EXPECT_EQ(renderer->frame(session.screen(), 1, size), "");
  session.type("x\b");  // typed and rubbed out: the picture is as it was
  EXPECT_EQ(renderer->frame(session.screen(), 1, size), "");
}

// How to leave shows below the picture where a row is free: 30 rows of 20
// pixels hold the picture at scale 2 (400 pixels, 20 rows) with ten to
// spare. In 40 columns the line would touch the last column: left out.
TEST_P(ImageRendererTest, TheHintGoesBelowThePictureWhereARowIsFree) {
  Session session;
  auto roomy = make_renderer(protocol(), {10, 20});
  const std::string shown = roomy->frame(session.screen(), 1, {30, 80});
  EXPECT_NE(shown.find(kLeaveHint), std::string::npos);
  // Grey on black as the picture's margins are, whatever the terminal's
  // own colours (black on white in a light theme).
  const std::string grey_on_black =
      "38;5;" + std::to_string(xterm_index_of(kHintColour)) + ";48;5;16m" + std::string(kLeaveHint);
  EXPECT_NE(shown.find(grey_on_black), std::string::npos);
  EXPECT_EQ(roomy->frame(session.screen(), 1, {30, 80}), "") << "drawn once, with the picture";
  auto narrow = make_renderer(protocol(), {10, 20});
  EXPECT_EQ(narrow->frame(session.screen(), 1, {30, 40}).find(kLeaveHint), std::string::npos)
      << "a line that does not fit is left out";
}

// A notice replaces the hint at once, without the picture sent again.
TEST_P(ImageRendererTest, ANoticeReplacesTheHintAlone) {
  Session session;
  auto renderer = make_renderer(protocol(), {10, 20});
  renderer->frame(session.screen(), 1, {30, 80});
  renderer->set_notice("cannot save p.txt: File too large; k4 tries again");
  const std::string bytes = renderer->frame(session.screen(), 1, {30, 80});
  EXPECT_NE(bytes.find("cannot save p.txt: File too large; k4 tries again"), std::string::npos);
  EXPECT_LT(bytes.size(), 200u) << "the hint's row alone";
  renderer->set_notice("");
  EXPECT_NE(renderer->frame(session.screen(), 1, {30, 80}).find(kLeaveHint), std::string::npos);
}

// Every cell is k4's, painted black, in a light terminal too (libvterm with
// black on white as its own colours): a notice that comes and goes leaves
// no cell of the hint's row in the terminal's white.
TEST_P(ImageRendererTest, EveryCellStaysBlackInALightTerminal) {
  const int rows = 30, columns = 80;
  std::unique_ptr<VTerm, decltype(&vterm_free)> vt(vterm_new(rows, columns), vterm_free);
  vterm_set_utf8(vt.get(), 1);
  VTermScreen* screen = vterm_obtain_screen(vt.get());
  VTermColor black, white;
  vterm_color_rgb(&black, 0, 0, 0);
  vterm_color_rgb(&white, 255, 255, 255);
  vterm_state_set_default_colors(vterm_obtain_state(vt.get()), &black, &white);
  vterm_screen_reset(screen, 1);
  const auto white_cells = [&] {
    std::string found;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
        vterm_screen_convert_color_to_rgb(screen, &cell.bg);
        if (cell.bg.rgb.red || cell.bg.rgb.green || cell.bg.rgb.blue)
          found += " " + std::to_string(r) + "," + std::to_string(c);
      }
    return found.substr(0, 80);
  };
  Session session;
  auto renderer = make_renderer(protocol(), {10, 20});
  // The cells alone: this libvterm prints a kitty command's body as text.
  const auto show = [&] {
    std::string bytes = renderer->frame(session.screen(), 1, {rows, columns});
    for (std::size_t at; (at = bytes.find("\x1b_G")) != std::string::npos;)
      bytes.erase(at, bytes.find("\x1b\\", at) + 2 - at);
    vterm_input_write(vt.get(), bytes.data(), bytes.size());
  };
  show();
  EXPECT_EQ(white_cells(), "") << "first frame";
  for (const char* notice : {"cannot save p.txt: File too large; k4 tries again", "saved", ""}) {
    renderer->set_notice(notice);
    show();
    EXPECT_EQ(white_cells(), "") << "notice \"" << notice << "\"";
  }
}

// One key echoed at the prompt costs a few hundred bytes, at any scale.
TEST_P(ImageRendererTest, EchoedKeyIsSmall) {
  for (const Geometry& g : {Geometry{{30, 80}, {10, 20}}, Geometry{{60, 200}, {10, 20}}}) {
    Session session;
    session.type("gr\r");
    ImageTerminal terminal(g.size.rows, g.size.columns, g.cell.width, g.cell.height);
    auto renderer = make_renderer(protocol(), g.cell);
    terminal.feed(renderer->frame(session.screen(), 1, g.size));
    for (const char* key : {"a", "W", "\b"}) {
      session.type(key);
      const std::string bytes = renderer->frame(session.screen(), 1, g.size);
      EXPECT_GT(bytes.size(), 0u);
      EXPECT_LT(bytes.size(), 400u) << "scale " << renderer->layout().scale;
      terminal.feed(bytes);
    }
    expect_shown(terminal, *renderer, session);
  }
}

// Keys echoed one by one, lines that scroll the text (the whole screen,
// then the rows under the picture), a plot among them: after every frame
// the terminal shows the picture. Kitty moves the images of rows that
// scrolled and lays tiles over cells that changed: a frame that scrolls a
// row sends at most that row's image, an echoed key at most one tile.
TEST_P(ImageRendererTest, TypingAndScrollingStayExact) {
  Session session;
  const Geometry g{{40, 100}, {10, 20}};
  ImageTerminal terminal(g.size.rows, g.size.columns, g.cell.width, g.cell.height);
  auto renderer = make_renderer(protocol(), g.cell);
  terminal.feed(renderer->frame(session.screen(), 1, g.size));
  const std::vector<std::string> lines = {"print \"one\"", "print \"two\"", "10 print \"line\"", "list",
                                          "print \"three\"", "gr",           "color=9",          "plot(3,3)",
                                          "print \"four\"", "print \"five\"", "print \"six\"", "list"};
  int frames = 0;
  for (int round = 0; round < 3; ++round)
    for (const std::string& line : lines) {
      for (char key : line + "\r") {
        session.type(std::string(1, key));
        const int before = terminal.kitty_transmissions;
        terminal.feed(renderer->frame(session.screen(), 1, g.size));
        ++frames;
        if (protocol() == ImageProtocol::Kitty && key != '\r') {
          EXPECT_LE(terminal.kitty_transmissions - before, 1) << "an echoed key: " << line;
        }
        expect_shown(terminal, *renderer, session);
        if (HasFailure()) return;
      }
    }
  // Scrolling a row at a time: at most the new row is sent.
  for (int i = 0; i < 30; ++i) {
    session.type("print \"row " + std::to_string(i) + "\"\r");
    const int before = terminal.kitty_transmissions;
    terminal.feed(renderer->frame(session.screen(), 1, g.size));
    if (protocol() == ImageProtocol::Kitty) {
      EXPECT_LE(terminal.kitty_transmissions - before, 3);
    }
    expect_shown(terminal, *renderer, session);
    if (HasFailure()) return;
  }
  EXPECT_GT(frames, 100);
}

// A terminal that moves images with its text (kitty, which is left to
// move its images by placements; xterm and mlterm their sixel pixels):
// where the rows of text lie on whole cells (cells 24 pixels high at
// scale 3), text that scrolled is scrolled by the terminal and only the
// new row drawn; elsewhere (cells 20 high) only what changed is sent.
TEST_P(ImageRendererTest, TextScrolledByTheTerminal) {
  for (const int cell_height : {24, 20}) {
    SCOPED_TRACE(cell_height);
    // The picture's top on a cell boundary with cells 24 high (sixel
    // leaves the last row free).
    const TerminalSize size{protocol() == ImageProtocol::Kitty ? 41 : 40, 100};
    ImageSettings settings;
    settings.protocol = protocol();
    settings.cell = {12, cell_height};
    settings.images_scroll = true;
    ImageRenderer renderer(settings, std::make_unique<CellRenderer>(TerminalRenderer(ColourDepth::TrueColour)));
    ImageTerminal terminal(size.rows, size.columns, settings.cell.width, settings.cell.height);
    Session session;
    terminal.feed(renderer.frame(session.screen(), 1, size));
    ASSERT_EQ(renderer.layout().scale, 3);
    auto shown = [&] {
      const auto& l = renderer.layout();
      EXPECT_EQ(testing::picture_difference(terminal.shown(), l.left, l.top, 3, picture_of(session.screen()),
                                            tolerance()),
                "");
      EXPECT_TRUE(terminal.faults.empty()) << terminal.faults.front();
      EXPECT_EQ(terminal.overlapping_placements(), "");
    };
    std::size_t most = 0;
    for (const char* mode : {"text\r", "gr\rcolor=13\rvlin(0,39),5\r"}) {
      session.type(mode);
      terminal.feed(renderer.frame(session.screen(), 1, size));
      for (int i = 0; i < 40; ++i) {
        session.type("print \"line " + std::to_string(i) + "\"\r");
        const std::string bytes = renderer.frame(session.screen(), 1, size);
        if (i > 30) most = std::max(most, bytes.size());
        terminal.feed(bytes);
        shown();
        if (::testing::Test::HasFailure()) return;
      }
    }
    // Kitty moves its rows by placements of the one image.
    if (cell_height == 24 && protocol() == ImageProtocol::Sixel) {
      EXPECT_GT(terminal.scrolls, 25);
    } else {
      EXPECT_EQ(terminal.scrolls, 0);
    }
    if (cell_height == 24) {
      EXPECT_LE(most, protocol() == ImageProtocol::Kitty ? 1500u : 4000u)
          << "a line typed and its output: the new rows only";
    }
  }
}

// A new size lays the picture out anew, at the scale that fits; too small
// for it, cells take over (and images are taken away), and come back.
TEST_P(ImageRendererTest, ResizingRescales) {
  Session session;
  session.type("gr\rcolor=14\rplot(1,1)\r");
  const PixelSize cell{10, 20};
  auto renderer = make_renderer(protocol(), cell);
  struct Step {
    TerminalSize size;
    int scale;
  } steps[] = {{{24, 80}, 2}, {{50, 120}, 3}, {{8, 30}, 0}, {{24, 80}, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.size.columns);
    ImageTerminal terminal(s.size.rows, s.size.columns, cell.width, cell.height);
    const std::string bytes = renderer->frame(session.screen(), 22, s.size);
    terminal.feed(bytes);
    EXPECT_EQ(renderer->layout().scale, s.scale);
    if (s.scale) {
      expect_shown(terminal, *renderer, session);
    } else {
      EXPECT_EQ(bytes.find("\x1bP"), std::string::npos) << "no sixel";
      EXPECT_EQ(bytes.find("a=T"), std::string::npos) << "no kitty image";
      EXPECT_NE(bytes.find("needs"), std::string::npos) << "the cells renderer's message";
      if (protocol() == ImageProtocol::Kitty) {
        EXPECT_TRUE(bytes.starts_with("\x1b_Ga=d,")) << "the image removed";
      }
    }
  }
}

// The window's pixel size, when the terminal tells it, gives the cell.
TEST_P(ImageRendererTest, CellFollowsTheWindow) {
  Session session;
  auto renderer = make_renderer(protocol(), {10, 20}, PixelSize{1300, 1300});
  renderer->frame(session.screen(), 1, TerminalSize{50, 100});
  EXPECT_EQ(renderer->layout().cell, (PixelSize{13, 26}));
  EXPECT_EQ(renderer->layout().scale, 4);
}

TEST_P(ImageRendererTest, InvalidateRedrawsAndBellRings) {
  Session session;
  auto renderer = make_renderer(protocol(), {10, 20});
  const TerminalSize size{30, 80};
  renderer->frame(session.screen(), 1, size);
  renderer->invalidate();
  ImageTerminal terminal(size.rows, size.columns, 10, 20);
  terminal.feed(renderer->frame(session.screen(), 1, size));
  expect_shown(terminal, *renderer, session);
  session.type("print \"\a\"\r");
  renderer->ring();
  terminal.feed(renderer->frame(session.screen(), 1, size));
  EXPECT_EQ(terminal.bells, 1);
  // Too small for the picture: cells take over, and do not ring again.
  EXPECT_EQ(renderer->frame(session.screen(), 1, TerminalSize{8, 30}).find('\a'), std::string::npos);
  session.type("print \"\a\"\r");
  renderer->ring();
  EXPECT_NE(renderer->frame(session.screen(), 1, TerminalSize{8, 30}).find('\a'), std::string::npos);
}

TEST(ImageRenderer, LeaveTakesTheKittyImagesAway) {
  Session session;
  auto kitty = make_renderer(ImageProtocol::Kitty, {10, 20});
  EXPECT_EQ(kitty->leave(), "");
  ImageTerminal terminal(30, 80, 10, 20);
  terminal.feed(kitty->frame(session.screen(), 1, TerminalSize{30, 80}));
  EXPECT_GT(terminal.kitty_images(), 0u);
  terminal.feed(kitty->leave());
  EXPECT_EQ(terminal.kitty_images(), 0u);
  EXPECT_TRUE(terminal.faults.empty()) << terminal.faults.front();
  auto sixel = make_renderer(ImageProtocol::Sixel, {10, 20});
  sixel->frame(session.screen(), 1, TerminalSize{30, 80});
  EXPECT_EQ(sixel->leave(), "") << "leaving the alternate screen takes sixels away";
}

TEST(ImageRenderer, Layout) {
  struct Case {
    ImageProtocol protocol;
    TerminalSize size;
    PixelSize cell, limit;
    ImageLayout want;
  } cases[] = {
      // 800x480: scale 2 (640x400), centred.
      {ImageProtocol::Kitty, {24, 80}, {10, 20}, {}, {2, 80, 40, {10, 20}}},
      // Sixel keeps the last row free: 460 rows of pixels.
      {ImageProtocol::Sixel, {24, 80}, {10, 20}, {}, {2, 80, 30, {10, 20}}},
      // ...and so fits only once where kitty fits twice.
      {ImageProtocol::Kitty, {20, 80}, {10, 20}, {}, {2, 80, 0, {10, 20}}},
      {ImageProtocol::Sixel, {20, 80}, {10, 20}, {}, {1, 240, 90, {10, 20}}},
      // The largest sixel image bounds the scale.
      {ImageProtocol::Sixel, {50, 200}, {10, 20}, {700, 700}, {2, 680, 290, {10, 20}}},
      // Too small, or cells of unknown size: no picture.
      {ImageProtocol::Kitty, {10, 30}, {10, 20}, {}, {0, 0, 0, {10, 20}}},
      {ImageProtocol::Kitty, {24, 80}, {}, {}, {0, 0, 0, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(image_layout(c.protocol, c.size, c.cell, c.limit), c.want);
}

}  // namespace
}  // namespace k4
