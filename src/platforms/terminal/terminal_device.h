// The terminal k4 runs in, owned for the life of the program: keys raw
// (no echo, no line editing, no signal keys), the alternate screen, the
// cursor hidden, bracketed paste, Alt sent as an Esc prefix, the keypad's
// transmit mode, and the wheel kept from typing arrow keys. restore()
// undoes all of it once; the signal handlers give the terminal back too:
// before the program dies of a fatal signal, and for as long as it is
// stopped (Ctrl+Z in a shell's job control, kill -TSTP), taking it again
// when it continues.
//
// One terminal device per process: the handlers find it in static storage.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platforms/terminal/terminal_caps.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

// The progressive keyboard protocol's flags: escape codes told apart,
// event types (repeats and releases), alternate keys (the key on the
// standard layout), every key as an escape code (Shift alone, the keypad's
// own keys), the text a key types.
inline constexpr int kDisambiguate = 1, kReportEventTypes = 2, kReportAlternateKeys = 4, kReportAllKeys = 8,
                     kReportText = 16;
inline constexpr int kKeyboardFlags =
    kDisambiguate | kReportEventTypes | kReportAlternateKeys | kReportAllKeys | kReportText;

// Where an answer to the device attributes (CSI ? ... c) ends in `bytes`,
// or npos when none has come whole.
std::size_t device_attributes_end(std::string_view bytes);

class TerminalDevice {
 public:
  // Keys come from in_fd, the picture goes to out_fd (a terminal). When
  // in_fd is not a terminal its bytes are keys as they stand, and only the
  // echo and line editing of out_fd's terminal are switched off (Ctrl+C
  // there still sends SIGINT, which stops a running program).
  TerminalDevice(int in_fd, int out_fd, const TerminalCaps& caps = {});
  ~TerminalDevice() { restore(); }
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Waits while k4 is a background job (stopped, until `fg`), then takes
  // the terminal. Needs install_signal_handlers(). False, with nothing
  // taken, when k4 can neither have the terminal nor wait for it.
  bool open();
  // Puts the terminal back as open() found it. Runs once; later calls do
  // nothing. With `answers_fd` (where the terminal's answers come) and a
  // wait, the terminal is asked its device attributes once everything is
  // undone, and what it sends is read and dropped until `answers` answers
  // to them have come (this last question's among them), before its modes
  // go back: no late answer, no key release sent before the terminal took
  // the leaving bytes, reaches the program that started k4. The wait is at
  // most `wait`, and `then_wait` from each answer on. Not when the
  // terminal does not take the question at once.
  void restore(int answers_fd = -1, std::chrono::milliseconds wait = {}, std::chrono::milliseconds then_wait = {},
               std::size_t answers = 1);

  // What the terminal answered to the questions open() asks (where the keys
  // come from it), acted on for as long as k4 has the terminal. Each
  // returns the bytes to send now (empty while the terminal is given
  // back), which the caller writes between frames, never inside one:
  // The terminal had alternate scroll on (the wheel as arrow keys on the
  // alternate screen), which open() turned off: it is turned on again on
  // leaving, also where the terminal cannot restore a saved mode.
  void alternate_scroll_found();
  // The wheel types arrow keys here and cannot be told not to: the mouse is
  // reported instead (and its reports ignored), until the terminal is
  // given back; selecting text then takes Shift with the mouse.
  std::string read_wheel();
  // The terminal knows the progressive keyboard protocol: kKeyboardFlags
  // are pushed (and asked for again), and popped on giving the terminal
  // back.
  std::string use_keyboard_protocol();

  bool keys_from_terminal() const { return keys_from_terminal_; }
  // The keys typed before open() took the terminal, with the line
  // discipline's CR-to-LF turned back (an Enter typed ahead is an Enter);
  // emptied.
  std::string take_typed_ahead();
  const TerminalCaps& caps() const { return caps_; }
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
  int in_fd_, out_fd_;
  bool keys_from_terminal_;
  TerminalCaps caps_;
  bool open_ = false;
  bool scroll_restored_ = false, reading_wheel_ = false, keyboard_protocol_ = false;
  std::string typed_ahead_;
};

}  // namespace k4
