// The terminal platform: k4 in the terminal it was started from. Keys are
// decoded from what the terminal sends (or, when standard input is a file
// or a pipe, are its bytes), the screen is drawn with character cells, and
// time is the real clock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platforms/common/key_script.h"
#include "platforms/common/platform.h"
#include "platforms/terminal/terminal_console.h"
#include "platforms/terminal/terminal_input.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

class TerminalPlatform : public Platform {
 public:
  // The console is opened; the machine is the one drive() runs (read for
  // the input line and whether a program runs).
  TerminalPlatform(const Machine& machine, TerminalConsole& console, const TerminalCaps& caps);

  Clock::time_point now() override { return Clock::now(); }
  bool collect(Machine& machine) override;
  void wait(Clock::time_point deadline) override;
  void present(const Screen& screen) override;
  void restore() override { console_.restore(); }

  // Keys already typed when k4 starts: queued, but they do not end the
  // start-up pause.
  void take_typed_ahead(Machine& machine);

 private:
  void read_terminal_keys(Machine& machine);
  void read_redirected(Machine& machine);
  bool wants_redirected_bytes() const;
  void deliver(Machine& machine, const std::vector<Key>& keys, bool pressed_now);
  void flush_waiting(Machine& machine);
  int focus_row() const;

  const Machine& machine_;
  TerminalConsole& console_;
  TerminalRenderer renderer_;
  TerminalSize size_;
  TerminalInput input_;
  // Keys decoded but not yet taken by the full key queue. While any wait
  // here the terminal is not read, so it holds the rest of a long paste.
  std::deque<Key> waiting_;
  KeyScript redirected_;  // bytes read from a redirected standard input
  bool input_ended_ = false;
  bool terminal_gone_ = false;
};

// The line k4 prints when standard output is not a terminal.
inline constexpr const char* kNotATerminal =
    "k4: standard output is not a terminal; run k4 in a terminal, or use k4 --headless or k4 --window\n";
// The line k4 prints when it is a background job that cannot wait for the
// terminal.
inline constexpr const char* kNotForeground =
    "k4: the terminal belongs to another job, and k4 cannot wait for it; run k4 in the foreground\n";

}  // namespace k4
