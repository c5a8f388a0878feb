// The command line of k4.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k4 {

class KeySource;
class StoreKeeper;

struct Options {
  enum class Where { Terminal, Window, Headless };
  Where where = Where::Terminal;
  // How the terminal shows the picture; nothing: K4_GRAPHICS, else Auto.
  enum class Graphics { Auto, Kitty, Sixel, Cells };
  std::optional<Graphics> graphics;
  std::string screen_text;  // write the last screen as text here ("-": stdout)
  std::string screen_png;   // write the last screen as a PNG here ("-": stdout)
  std::string record;       // record every frame shown as an animated GIF here
  std::string file;         // typed in as keys after the start-up pause ("-": none)
  std::string save;         // the store is kept in this file
  bool edit = false;        // --edit: file and save are one, which need not exist yet
  // Set by launch() once the files are open: FILE as the keys that type it
  // (called once, by the driver's owner) and the keeper of the store.
  std::function<std::unique_ptr<KeySource>()> program;
  StoreKeeper* keeper = nullptr;
  // With no keeper (no FILE, no --save): where the store goes when k4 is
  // ended in a way its user did not choose (a signal, the display lost, a
  // failure). `end korvel` and the end of piped input keep nothing.
  StoreKeeper* rescuer = nullptr;
  // Writes what k4 says at exit (what FILE lost, where the program is kept)
  // to standard error; for a way out that ends the process at once.
  std::function<void()> say_at_exit;
  std::uint64_t speed = 0;  // statements a second while a program runs; 0: full speed
  bool help = false;
  bool version = false;
};

// Parses argv; on a bad command line (an unknown option, a missing or empty
// file name, options that exclude each other, two outputs to one file)
// returns nothing and sets `error`.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// "auto", "kitty", "sixel" or "cells"; nothing for anything else.
std::optional<Options::Graphics> parse_graphics(std::string_view name);

// One line: the synopsis.
const char* usage_line();
// The short help that --help prints.
std::string usage_text();

}  // namespace k4
