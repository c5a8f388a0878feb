#include "platforms/web/web_machine.h"

#include <bit>
#include <limits>

#include "platforms/driver/framebuffer.h"
#include "platforms/driver/program_file.h"
#include "platforms/driver/program_source.h"
#include "platforms/driver/screen_text.h"

namespace k4 {

namespace {

Clock::time_point at_ms(double ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(ms)));
}

// Ctrl+Shift+V belongs to the browser: it raises the paste event.
bool is_paste_shortcut(PhysicalKey key, Modifiers mods) {
  return key == PhysicalKey::V && (mods & kCtrl) && (mods & kShift) && !(mods & kAlt);
}

}  // namespace

Key browser_key_text(std::string_view code, Modifiers mods, char32_t produced) {
  return key_text(physical_key_from_code(code), mods, produced).value_or(Key{});
}

DriverSettings web_settings(WebMachine::ReadMilliseconds clock) {
  DriverSettings settings;
  settings.clock = [clock] { return at_ms(clock()); };
  // The one budget of the page's machine, a step an animation frame: its
  // share of the about 16 ms a frame has leaves the page the rest. Input
  // waits for the step to return, so the slice alone bounds it.
  settings.slice = std::chrono::microseconds(2500);
  settings.most_chunks = std::numeric_limits<int>::max();
  // Steps come with the display's frames: a picture for each of them at
  // 60 Hz, one for every other at 120 Hz.
  settings.frame_period = std::chrono::milliseconds(16);
  return settings;
}

WebMachine::WebMachine(ReadMilliseconds clock)
    : clock_(clock), driver_(machine_, web_settings(clock)), rgba_(kPixelWidth * kPixelHeight) {}

// A browser reports every release (keyup).
KeyOutcome WebMachine::key_down(std::string_view code, Modifiers mods, char32_t produced) {
  const PhysicalKey key = physical_key_from_code(code);
  if (is_paste_shortcut(key, mods)) {
    // Still a key going down, one that types nothing here.
    driver_.key_pressed({PhysicalKey::Other, 0, 0, true, false});
    return KeyOutcome::LeftToBrowser;
  }
  driver_.key_pressed({key, mods, produced, true, false});
  return KeyOutcome::Taken;
}

void WebMachine::key_up(std::string_view code) { driver_.key_released(physical_key_from_code(code)); }

void WebMachine::paste(std::string_view utf8) { driver_.pasted(utf8, false); }

// Canvas image data is red, green, blue, alpha in memory order: on the
// little-endian wasm machine the word 0xAABBGGRR.
static_assert(std::endian::native == std::endian::little);

void WebMachine::draw(const Pixels& frame) {
  frame_to_argb8888(frame, rgba_.data());
  for (std::uint32_t& word : rgba_)
    word = (word & 0xFF00FF00u) | (word >> 16 & 0xFFu) | (word & 0xFFu) << 16;
}

unsigned WebMachine::frame(double now_ms) {
  const Step step = driver_.step(at_ms(now_ms));
  unsigned flags = static_cast<unsigned>(step.exited ? MachineStatus::Exited : driver_.status()) << 8;
  const Screen& screen = driver_.screen();
  if (step.present) {
    const Pixels picture = render_frame(screen);
    draw(picture);
    if (recorder_ && driver_.started_up()) recorder_->presented(picture, at_ms(now_ms));
    flags |= kFrameRedraw;
  }
  if (step.bell) flags |= kFrameBell;
  if (driver_.running_program()) flags |= kFrameRunning;
  deadline_ms_ = step.exited || step.deadline == k4::Clock::time_point::max()
                     ? std::numeric_limits<double>::infinity()
                     : std::chrono::duration<double, std::milli>(step.deadline.time_since_epoch()).count();
  return flags;
}

// Programs as files and the screen as text, for the page.

void WebMachine::load_first(std::string_view file_text) {
  driver_.type_first(std::make_unique<ProgramTextSource>(std::string(file_text)));
}

void WebMachine::load(std::string_view file_text) {
  driver_.type_in(std::make_unique<ProgramTextSource>(std::string(file_text)));
}

std::string WebMachine::program_text() const { return k4::program_text(driver_.store()); }

std::string WebMachine::screen_text() const { return k4::screen_text(driver_.screen()); }

std::uint64_t WebMachine::store_version() const { return driver_.store().version(); }

void WebMachine::keep_with(StoreKeeper* keeper) { driver_.keep_with(keeper); }

bool WebMachine::keep_now() { return driver_.keep_now(); }

void WebMachine::start_recording() {
  recorder_ = std::make_unique<GifRecorder>();
  if (driver_.started_up()) recorder_->presented(render_frame(driver_.screen()), at_ms(clock_()));
}

std::string WebMachine::stop_recording() {
  if (!recorder_) return {};
  std::string error;
  // The screen as it is now ends the file, also when no frame came since
  // the pause ended.
  const Clock::time_point now = at_ms(clock_());
  recorder_->presented(render_frame(driver_.screen()), now);
  std::string gif = recorder_->finish(now, error);
  recorder_.reset();
  return gif;
}

}  // namespace k4
