// The machine as a web page runs it: key events from the DOM, pasted text,
// a clock read once per animation frame, and a canvas-ready picture.
//
// Nothing here may block: frame() does a bounded amount of work and
// returns, and the page calls it again on its next animation frame.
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
inline constexpr unsigned kFrameRedraw = 1;   // rgba() holds a new picture
inline constexpr unsigned kFrameBell = 2;     // code 7 was written since the last frame
inline constexpr unsigned kFrameRunning = 4;  // a stored program runs
inline constexpr unsigned kFrameMore = 8;     // work is left: call frame() again next frame
inline MachineStatus status_of(unsigned frame) { return static_cast<MachineStatus>(frame >> 8); }

// What a key press did, for the page: whether the browser's own reaction
// must be prevented.
enum class KeyOutcome { Taken, LeftToBrowser };

class WebConsole {
 public:
  // Milliseconds on a monotonic clock (performance.now() in a page).
  using Clock = double (*)();

  explicit WebConsole(Clock clock);

  // A key went down. `code` is KeyboardEvent.code, `produced` the character
  // KeyboardEvent.key names (0 when it names no single character).
  KeyOutcome key_down(std::string_view code, Modifiers mods, char32_t produced);
  void key_up(std::string_view code);
  // Queues text to be typed in, UTF-8; line ends as in redirected input.
  void paste(std::string_view utf8);
  std::size_t paste_pending() const { return driver_.typed_waiting(); }
  // The Stop control: ends a running program, store intact.
  void stop() { driver_.stop(); }
  // The speed control: statements a second while a program runs, 0 full.
  void set_speed(std::uint64_t speed) { driver_.set_speed(speed); }

  // Steps the driver at `now_ms` until it waits or `budget_ms` has passed.
  // Returns kFrame* flags and the status (see status_of).
  unsigned frame(double now_ms, double budget_ms);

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
  std::string program_file() const;
  // The 25 rows as UTF-8, each ended by "\n".
  std::string screen_text() const;
  // Changes whenever the store changes.
  std::uint64_t store_version() const;
  // The page keeps the store through `keeper`, when the driver says; and at
  // once with keep_now() (the page is hidden or left), unless the program
  // typed in first is not wholly typed in yet.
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
  void draw(const Frame& frame);
  void take_key(const KeyResult& result, PhysicalKey key, Modifiers mods);

  Clock clock_;
  Machine machine_;
  Driver driver_;
  AltCodeEntry alt_code_;
  std::uint64_t bells_heard_ = 0;
  std::uint64_t drawn_version_ = ~std::uint64_t{0};
  std::vector<std::uint32_t> rgba_;
  std::unique_ptr<GifRecorder> recorder_;
};

// The key text a browser key event gives with the shared key table: empty
// for none (discarded, a modifier, a break, or a character the code page
// lacks). For tests and tools; key_down() does the same and more.
Key browser_key_text(std::string_view code, Modifiers mods, char32_t produced);

}  // namespace k4
