// The terminal k4 runs in, owned for the life of the program: keys raw
// (no echo, no line editing, no signal keys), the alternate screen, the
// cursor hidden. Every change is undone once, in reverse order, by
// restore(); a fatal signal undoes them too before the program dies.
#pragma once

#include <functional>
#include <string_view>
#include <termios.h>
#include <vector>

#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

class TerminalConsole {
 public:
  // Keys come from in_fd, the picture goes to out_fd (a terminal). When
  // in_fd is not a terminal its bytes are keys as they stand, and only the
  // echo and line editing of out_fd's terminal are switched off (Ctrl+C
  // there still sends SIGINT, which stops a running program).
  TerminalConsole(int in_fd, int out_fd);
  ~TerminalConsole() { restore(); }
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void open();
  // Puts the terminal back as open() found it. Runs once; later calls do
  // nothing.
  void restore();

  bool keys_from_terminal() const { return keys_from_terminal_; }
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  // The terminal's size; 80x24 when it cannot be told.
  TerminalSize size() const;
  // Writes all of `bytes`; false when the terminal is gone.
  bool write_all(std::string_view bytes) const;
  // Writes what the terminal takes now without waiting: the bytes written
  // (0 when it reads no more for now), or -1 when the terminal is gone.
  long write_some(std::string_view bytes) const;

 private:
  void take_keyboard();

  int in_fd_, out_fd_;
  bool keys_from_terminal_;
  std::vector<std::function<void()>> undo_;
};

}  // namespace k4
