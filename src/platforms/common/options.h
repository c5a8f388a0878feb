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
  std::string screen_png;   // write the last screen as a PNG here
  bool help = false;
  bool version = false;
};

// Parses argv; on a bad command line returns nothing and sets `error`.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// The short help that --help prints.
std::string usage_text();

}  // namespace k4
