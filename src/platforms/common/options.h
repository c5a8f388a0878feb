// The command line of k4.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace k4 {

struct Options {
  enum class Where { Terminal, Window, Headless };
  Where where = Where::Terminal;
  std::string screen_text;  // write the last screen as text here ("-": stdout)
  std::string screen_png;   // write the last screen as a PNG here ("-": stdout)
  std::string file;         // typed in as keys after the start-up pause ("-": none)
  std::string save;         // the store is kept in this file
  bool edit = false;        // --edit: file and save are one, which need not exist yet
  std::string script;       // FILE's bytes, for platforms that take them whole
  bool help = false;
  bool version = false;
};

// Parses argv; on a bad command line (an unknown option, a missing or empty
// file name, options that exclude each other, two outputs to one file)
// returns nothing and sets `error`.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// One line: the synopsis.
const char* usage_line();
// The short help that --help prints.
std::string usage_text();

}  // namespace k4
