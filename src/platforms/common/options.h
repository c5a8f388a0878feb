// The command line of k4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k4 {

struct Options {
  enum class Where { Terminal, Window, Headless };
  Where where = Where::Terminal;
  // How the terminal shows the picture; nothing: K4_GRAPHICS, else Auto.
  enum class Graphics { Auto, Kitty, Sixel, Cells };
  std::optional<Graphics> graphics;
  std::string screen_text;  // write the last screen as text here ("-": stdout)
  std::string screen_png;   // write the last screen as a PNG here
  std::string file;         // typed in as keys after the start-up pause
  std::string save;         // the stored lines are written here at exit
  std::string script;       // FILE's bytes, read before the console is touched
  std::uint64_t speed = 0;  // statements a second while a program runs; 0: full speed
  bool help = false;
  bool version = false;
};

// Parses argv; on a bad command line returns nothing and sets `error`.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// "auto", "kitty", "sixel" or "cells"; nothing for anything else.
std::optional<Options::Graphics> parse_graphics(std::string_view name);

// One line: the synopsis.
const char* usage_line();
// The short help that --help prints.
std::string usage_text();

}  // namespace k4
