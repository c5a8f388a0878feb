// The machine as a web page runs it: key events from the DOM, pasted text,
// the page's clock, and a canvas-ready picture.
//
// Nothing here may block: frame() takes one step of the driver (its slice
// bounds the work) and returns; the page calls it again when the step's
// deadline says, or when input arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/driver/driver.h"
#include "platforms/driver/framebuffer.h"
#include "platforms/driver/gif_recorder.h"
#include "platforms/driver/keymap.h"
#include "shell/machine.h"

namespace k4 {

// What frame() reports, or-ed together with the machine's status in the
// high bits (status_of()).
inline constexpr unsigned kFrameRedraw = 1;   // rgba() holds a new picture: show it
inline constexpr unsigned kFrameBell = 2;     // code 7 was written since the last frame
inline constexpr unsigned kFrameRunning = 4;  // a stored program runs
inline MachineStatus status_of(unsigned frame) { return static_cast<MachineStatus>(frame >> 8); }

// What a key press did, for the page: whether the browser's own reaction
// must be prevented.
enum class KeyOutcome { Taken, LeftToBrowser };

class WebMachine {
 public:
  // Reads milliseconds on a monotonic clock (performance.now() in a page).
  using ReadMilliseconds = double (*)();

  explicit WebMachine(ReadMilliseconds clock);

  // A key went down. `code` is KeyboardEvent.code, `produced` the character
  // KeyboardEvent.key names (0 when it names no single character). Ctrl+
  // Shift+V is left to the browser, which raises the paste event.
  KeyOutcome key_down(std::string_view code, Modifiers mods, char32_t produced);
  void key_up(std::string_view code);
  // Text pasted, UTF-8: typed in as the driver types a paste.
  void paste(std::string_view utf8);
  std::size_t paste_pending() const { return driver_.typed_waiting(); }
  // The Stop control: ends a running program, store intact.
  void stop() { driver_.stop(); }
  // The speed control: statements a second while a program runs, 0 full.
  void set_speed(std::uint64_t speed) { driver_.set_speed(speed); }

  // One step of the driver at `now_ms`; the picture is drawn when the step
  // presents it. Returns kFrame* flags and the status (see status_of).
  unsigned frame(double now_ms);
  // When the last frame() asks to be called again, in milliseconds on the
  // page's clock: at once when not later than now, never (infinity) until
  // input arrives or a control changes something.
  double deadline_ms() const { return deadline_ms_; }
  // Text typed in (a program file, a paste) is not yet wholly taken by the
  // machine; the program typed in first (load_first) is among it.
  bool typing_in() const { return driver_.typing_in(); }

  // 320x200 pixels, 4 bytes each in memory (red, green, blue, 255): the
  // picture of the last frame() that reported kFrameRedraw.
  const std::uint8_t* rgba() const { return reinterpret_cast<const std::uint8_t*>(rgba_.data()); }
  const Machine& machine() const { return machine_; }

  // Programs as files, and the screen as text, for the page.
  // A program file typed in after the start-up pause, as `k4 FILE` does.
  void load_first(std::string_view file_text);
  // A program file typed in after whatever waits to be typed (opened or
  // dropped on the page).
  void load(std::string_view file_text);
  // The store in the file format of --save.
  std::string program_text() const;
  // The 25 rows as UTF-8, each ended by "\n".
  std::string screen_text() const;
  // Changes whenever the store changes.
  std::uint64_t store_version() const;
  // The page keeps the store through `keeper`, when the driver says; and at
  // once with keep_now() (the page is hidden or left), as often as it asks,
  // unless the program typed in first is not wholly typed in yet.
  void keep_with(StoreKeeper* keeper);
  bool keep_now();

  // The Record control: every frame drawn from now on, until
  // stop_recording() returns them as an animated GIF (empty when it could
  // not be made). Starting again starts afresh. A recording ends by itself
  // at its bounds (GifLimits); recording_stopped() then says why.
  void start_recording();
  std::string stop_recording();
  bool recording() const { return recorder_ != nullptr; }
  std::string recording_stopped() const { return recorder_ ? recorder_->stopped() : std::string(); }

 private:
  void draw(const Pixels& frame);

  ReadMilliseconds clock_;
  Machine machine_;
  Driver driver_;
  double deadline_ms_ = 0;
  std::vector<std::uint32_t> rgba_;
  std::unique_ptr<GifRecorder> recorder_;
};

// The key text a browser key event gives with the shared key table: empty
// for none (discarded, a modifier, a break, or a character the code page
// lacks). For the page's questions and for tests: the driver gives the same
// for what key_down() hands it.
Key browser_key_text(std::string_view code, Modifiers mods, char32_t produced);

}  // namespace k4
