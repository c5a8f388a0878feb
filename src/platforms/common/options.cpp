/*
 * Turns the command line into an Options value and supplies the help text. Arguments are read left
 * to right in one pass; an option with a separate value consumes the following argument, and the
 * first error ends the parse with a message in error. A repeated option overwrites its earlier
 * value. Graphics names go through a separate parser that returns nothing for an unknown name and
 * leaves the message to its caller.
 */
#include "platforms/common/options.h"

#include <stdexcept>

namespace k4 {

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a file name";
        return false;
      }
      // The next argument is taken whatever it looks like, which lets "-" through as a file name;
      // advancing i keeps the loop from reading it again as an option.
      into = args[++i];
      return true;
    };
    if (arg == "--headless") {
      options.where = Options::Where::Headless;
    } else if (arg == "--window") {
      options.where = Options::Where::Window;
    } else if (arg == "--screen-text") {
      if (!value(options.screen_text)) return std::nullopt;
    } else if (arg == "--screen-png") {
      if (!value(options.screen_png)) return std::nullopt;
    } else if (arg == "--save") {
      if (!value(options.save)) return std::nullopt;
    } else if (arg == "--graphics" || arg.starts_with("--graphics=")) {
      std::string name;
      if (arg != "--graphics") {
        // sizeof counts the literal's closing NUL, so 12 - 1 = 11 characters are cut:
        // "--graphics=sixel" leaves "sixel".
        name = arg.substr(sizeof "--graphics=" - 1);
      } else if (i + 1 < args.size()) {
        name = args[++i];
      }
      // A bare --graphics at the end leaves name empty, which matches no mode, so it ends in the
      // same error.
      options.graphics = parse_graphics(name);
      if (!options.graphics) {
        error = "--graphics takes auto, kitty, sixel or cells, not " + name;
        return std::nullopt;
      }
    } else if (arg == "--speed") {
      std::string text;
      if (!value(text)) return std::nullopt;
      std::size_t used = 0;
      unsigned long long n = 0;
      try {
        n = std::stoull(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // stoull stops at the first non-digit, so "10x" gives used 2 against a size of 3 and is
      // refused. It also accepts a minus sign and wraps: with 64 bits "-18446744073709551615"
      // comes out as 1, hence the test on the first character. Empty text throws, and used == 0
      // then settles the condition before text[0] is read.
      if (used == 0 || used != text.size() || text[0] == '-' || n == 0 || n > 1000000000ull) {
        error = "--speed needs a number of statements a second, 1 to 1000000000: " + text;
        return std::nullopt;
      }
      options.speed = n;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if ((arg.empty() || arg[0] != '-' || arg == "-") && options.file.empty()) {
      // "-" is taken as FILE although it starts with a dash; once file is set, a further name
      // falls to the error below.
      options.file = arg;
    } else {
      error = arg[0] == '-' ? "unknown option: " + arg : "only one FILE can be given: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

std::optional<Options::Graphics> parse_graphics(std::string_view name) {
  if (name == "auto") return Options::Graphics::Auto;
  if (name == "kitty") return Options::Graphics::Kitty;
  if (name == "sixel") return Options::Graphics::Sixel;
  if (name == "cells") return Options::Graphics::Cells;
  return std::nullopt;
}

const char* usage_line() {
  return "usage: k4 [--window | --headless] [--save FILE] [--speed N] [--screen-text FILE] "
         "[--screen-png FILE] [--graphics=MODE] [FILE]";
}

std::string usage_text() {
  return std::string(usage_line()) + "\n"
         "\n"
         "The Korvel K4 home computer: a 40x25 screen, block graphics and a \"]\" prompt.\n"
         "\n"
         "  FILE                type FILE in as keys after the start-up pause (- is\n"
         "                      standard input), then go on from the keyboard\n"
         "  (no option)         run in this terminal\n"
         "  --window            run in a window\n"
         "  --headless          no display; keys are the bytes of standard input\n"
         "  --screen-text FILE  at exit, write the screen as 25 lines of text (- is stdout)\n"
         "  --screen-png FILE   at exit, write the screen as a 320x200 PNG (- is stdout)\n"
         "  --save FILE         at exit, write the stored lines to FILE (k4 FILE loads it)\n"
         "  --speed N           run programs at N statements a second (default: full speed)\n"
         "  --graphics=MODE     how the terminal shows the picture: auto (ask the\n"
         "                      terminal), kitty, sixel or cells; K4_GRAPHICS too\n"
         "  --help, --version   print this or the version and exit\n"
         "\n"
         "Type \"end korvel\" at the prompt to leave.\n";
}

}  // namespace k4
