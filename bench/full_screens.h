// The screens the renderer benchmarks draw from a cleared terminal: every
// cell of the text screen holding a character, and every block of the
// 40x40 grid coloured (neighbours differing) with text in the four rows
// below.
#pragma once

#include <memory>
#include <string>

#include "console/screen.h"

namespace k4::bench {

inline std::unique_ptr<Screen> full_text_screen() {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::TextMode);
  screen->set_text_window(1, 25);
  std::string all;
  for (int i = 0; i < kTextRows * kTextColumns - 1; ++i) all += char('!' + i % 90);
  screen->print_text(all);
  return screen;
}

inline std::unique_ptr<Screen> full_graphics_screen() {
  auto screen = std::make_unique<Screen>();
  screen->set_display_mode(DisplayMode::GraphicsMode);
  screen->set_text_window(22, 25);
  screen->set_viewport(40, 0, 280, 160);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      screen->fill_box_index(6.0f * float(x), 4.0f * float(y), 6.0f * float(x) + 6, 4.0f * float(y) + 4, std::uint8_t((x + 3 * y) % 16));
  for (int i = 0; i < 4; ++i) screen->print_line(std::string(kTextColumns - 1, 'g'));
  return screen;
}

}  // namespace k4::bench
