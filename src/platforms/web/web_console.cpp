/*
 * Turns page events into driver calls and runs the machine in short bursts, one per animation
 * frame. Key presses pass through the Alt code entry and the shared key table before they reach
 * the driver, while pastes and program files are queued as text. frame() then steps the driver,
 * compares the screen's version and bell count with those it last saw, and returns the differences
 * as flags. Drawing fills one pixel buffer, which is overwritten by the next redraw.
 */
#include "platforms/web/web_console.h"

#include <bit>

#include "console/cp437.h"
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

bool is_alt(PhysicalKey key) { return key == PhysicalKey::AltLeft || key == PhysicalKey::AltRight; }

// Ctrl+Shift+V belongs to the browser: it raises the paste event.
bool is_paste_shortcut(PhysicalKey key, Modifiers mods) {
  return key == PhysicalKey::V && (mods & kCtrl) && (mods & kShift) && !(mods & kAlt);
}

}  // namespace

Key browser_key_text(std::string_view code, Modifiers mods, char32_t produced) {
  return key_text(physical_key_from_code(code), mods, produced).value_or(Key{});
}

// The driver reads time through the same page clock as frame(), so its deadlines compare directly
// with at_ms() values.
DriverSettings web_settings(WebConsole::Clock clock) {
  DriverSettings settings;
  settings.clock = [clock] { return at_ms(clock()); };
  // A frame has about 16 ms; the machine's share leaves the page the rest.
  settings.slice = std::chrono::microseconds(2500);
  return settings;
}

WebConsole::WebConsole(Clock clock)
    : clock_(clock), driver_(machine_, web_settings(clock)), rgba_(kPixelWidth * kPixelHeight) {}

// The driver hears of every press first, even one left to the browser. Alt code entry comes before
// translation, so a key it consumes types nothing itself; the finished character comes from
// key_up(). A key that yields no text is still Taken.
KeyOutcome WebConsole::key_down(std::string_view code, Modifiers mods, char32_t produced) {
  const PhysicalKey key = physical_key_from_code(code);
  driver_.key_down();
  if (is_paste_shortcut(key, mods)) return KeyOutcome::LeftToBrowser;
  if (alt_code_.press(key, mods)) return KeyOutcome::Taken;
  KeyResult result = translate_key(key, mods);
  if (result.action == KeyAction::Text) {
    const auto typed = text_key(produced);
    result = typed ? KeyResult{KeyAction::Deliver, *typed} : KeyResult{};
  }
  take_key(result, key, mods);
  return KeyOutcome::Taken;
}

// Results other than Break and Deliver are dropped here. The flag passed to the driver marks
// Ctrl+C, with or without Shift but not with Alt.
void WebConsole::take_key(const KeyResult& result, PhysicalKey key, Modifiers mods) {
  if (result.action == KeyAction::Break) return driver_.break_key();
  if (result.action == KeyAction::Deliver)
    driver_.key(result.key, key == PhysicalKey::C && (mods & kCtrl) && !(mods & kAlt));
}

void WebConsole::key_up(std::string_view code) {
  if (!is_alt(physical_key_from_code(code))) return;
  if (const auto key = alt_code_.alt_released()) driver_.key(*key);
}

void WebConsole::paste(std::string_view utf8) {
  driver_.key_down();
  driver_.typed(utf8_to_cp437(utf8));
}

// Canvas image data is red, green, blue, alpha in memory order: on the
// little-endian wasm machine the word 0xAABBGGRR.
static_assert(std::endian::native == std::endian::little);

void WebConsole::draw(const Frame& frame) {
  frame_to_argb8888(frame, rgba_.data());
  // Swaps red and blue, leaving alpha and green in place: 0xFF112233 becomes 0xFF332211, stored as
  // bytes 11 22 33 FF.
  for (std::uint32_t& word : rgba_)
    word = (word & 0xFF00FF00u) | (word >> 16 & 0xFFu) | (word & 0xFFu) << 16;
}

// At least one step runs, even with a zero budget. The loop goes on only while the next step is
// already due and time is left; the budget is checked between steps, so the last one may overrun
// it.
unsigned WebConsole::frame(double now_ms, double budget_ms) {
  const double deadline = clock_() + budget_ms;
  const double started_ms = now_ms;
  bool present = false;
  Step step;
  do {
    step = driver_.step(at_ms(now_ms));
    present = present || step.present;
    now_ms = clock_();
  } while (!step.exited && step.deadline <= at_ms(now_ms) && now_ms < deadline);
  const MachineStatus status = driver_.status();
  unsigned flags = static_cast<unsigned>(status) << 8;
  // The animation frame is the frame clock here: whatever changed is drawn.
  const Screen& screen = driver_.screen();
  // drawn_version_ starts with all bits set, so a new console's first frame differs from a screen
  // version counted up from zero and is drawn.
  if (present || screen.version() != drawn_version_) {
    drawn_version_ = screen.version();
    const Frame picture = render_frame(screen);
    draw(picture);
    if (recorder_) recorder_->presented(picture, at_ms(started_ms));
    flags |= kFrameRedraw;
  }
  if (screen.bells() != bells_heard_) {
    bells_heard_ = screen.bells();
    flags |= kFrameBell;
  }
  if (driver_.running_program()) flags |= kFrameRunning;
  if (!step.exited && step.deadline != k4::Clock::time_point::max()) flags |= kFrameMore;
  // An exit replaces the status byte read above but keeps the low flags, so a final picture or
  // bell is still reported.
  if (step.exited) flags = (flags & ~0xFF00u) | static_cast<unsigned>(MachineStatus::Exited) << 8;
  return flags;
}

// Programs as files and the screen as text, for the page.

void WebConsole::load_first(std::string_view file_text) {
  driver_.type_first(std::make_unique<ProgramTextSource>(std::string(file_text)));
}

void WebConsole::load(std::string_view file_text) {
  driver_.type_in(std::make_unique<ProgramTextSource>(std::string(file_text)));
}

std::string WebConsole::program_file() const { return program_text(driver_.store()); }

std::string WebConsole::screen_text() const { return k4::screen_text(driver_.screen()); }

std::uint64_t WebConsole::store_version() const { return driver_.store().version(); }

void WebConsole::keep_with(StoreKeeper* keeper) { driver_.keep_with(keeper); }

bool WebConsole::keep_now() { return driver_.finish(); }

// The current screen becomes the first picture, so a recording has one even if nothing changes
// before it is stopped.
void WebConsole::start_recording() {
  recorder_ = std::make_unique<GifRecorder>();
  recorder_->presented(render_frame(driver_.screen()), at_ms(clock_()));
}

std::string WebConsole::stop_recording() {
  if (!recorder_) return {};
  std::string error;
  std::string gif = recorder_->finish(at_ms(clock_()), error);
  recorder_.reset();
  return gif;
}

}  // namespace k4
