#include "platforms/web/web_console.h"

#include <bit>

#include "console/cp437.h"
#include "platforms/common/framebuffer.h"

namespace k4 {

namespace {

constexpr double kTickMs = 1000.0 / 18.2;
// After a long gap (a hidden tab) the clock does not race to catch up.
constexpr int kMostTicksPerFrame = 36;
// Steps of work between two looks at the clock: well under a millisecond.
constexpr std::uint64_t kSliceSteps = 500;

bool is_alt(PhysicalKey key) { return key == PhysicalKey::AltLeft || key == PhysicalKey::AltRight; }

// Ctrl+Shift+V belongs to the browser: it raises the paste event.
bool is_paste_shortcut(PhysicalKey key, Modifiers mods) {
  return key == PhysicalKey::V && (mods & kCtrl) && (mods & kShift) && !(mods & kAlt);
}

}  // namespace

Key browser_key_text(std::string_view code, Modifiers mods, char32_t produced) {
  return key_text(physical_key_from_code(code), mods, produced).value_or(Key{});
}

WebConsole::WebConsole(Clock clock) : clock_(clock), rgba_(kPixelWidth * kPixelHeight) {
  machine_.start();
}

KeyOutcome WebConsole::key_down(std::string_view code, Modifiers mods, char32_t produced) {
  const PhysicalKey key = physical_key_from_code(code);
  machine_.key_down();
  if (is_paste_shortcut(key, mods)) return KeyOutcome::LeftToBrowser;
  if (alt_code_.press(key, mods)) return KeyOutcome::Taken;
  KeyResult result = translate_key(key, mods);
  if (result.action == KeyAction::Text) {
    const auto typed = text_key(produced);
    result = typed ? KeyResult{KeyAction::Deliver, *typed} : KeyResult{};
  }
  take_key(result, key);
  return KeyOutcome::Taken;
}

void WebConsole::take_key(const KeyResult& result, PhysicalKey key) {
  const bool ctrl_c = key == PhysicalKey::C && result.key.is_character(3);
  if (result.action == KeyAction::Break || (ctrl_c && machine_.running_program())) {
    machine_.request_stop();
    return;
  }
  if (result.action == KeyAction::Deliver) machine_.push_key(result.key);
}

void WebConsole::key_up(std::string_view code) {
  if (!is_alt(physical_key_from_code(code))) return;
  if (const auto key = alt_code_.alt_released()) machine_.push_key(*key);
}

void WebConsole::paste(std::string_view utf8) {
  paste_.append(utf8_to_cp437(utf8));
  machine_.key_down();
}

// Pasted text is typed only while the machine waits at the prompt with
// nothing queued, as redirected input is read: a line that starts a run
// finishes its run before the next line is typed.
bool WebConsole::wants_paste() const {
  return !paste_.done() && machine_.status() == MachineStatus::WaitingForKey &&
         machine_.keys_waiting() == 0;
}

void WebConsole::give_ticks(double now_ms) {
  if (next_tick_ms_ < 0) next_tick_ms_ = now_ms + kTickMs;
  for (int n = 0; now_ms >= next_tick_ms_; next_tick_ms_ += kTickMs) {
    if (++n > kMostTicksPerFrame) {
      next_tick_ms_ = now_ms + kTickMs;
      break;
    }
    machine_.tick();
  }
}

// Canvas image data is red, green, blue, alpha in memory order: on the
// little-endian wasm machine the word 0xAABBGGRR.
static_assert(std::endian::native == std::endian::little);

void WebConsole::draw(const Frame& frame) {
  frame_to_argb8888(frame, rgba_.data());
  for (std::uint32_t& word : rgba_)
    word = (word & 0xFF00FF00u) | (word >> 16 & 0xFFu) | (word & 0xFFu) << 16;
}

unsigned WebConsole::frame(double now_ms, double budget_ms) {
  give_ticks(now_ms);
  const double deadline = clock_() + budget_ms;
  MachineStatus status = machine_.status();
  for (;;) {
    paste_.feed(machine_);
    status = machine_.run(kSliceSteps);
    const bool more = status == MachineStatus::Busy || wants_paste();
    if (!more || clock_() >= deadline) break;
  }
  unsigned flags = static_cast<unsigned>(status) << 8;
  const Screen& screen = machine_.screen();
  if (screen.version() != shown_version_) {
    shown_version_ = screen.version();
    draw(render_frame(screen));
    flags |= kFrameRedraw;
  }
  if (screen.bells() != bells_heard_) {
    bells_heard_ = screen.bells();
    flags |= kFrameBell;
  }
  if (machine_.running_program()) flags |= kFrameRunning;
  if (status == MachineStatus::Busy || status == MachineStatus::Pausing || wants_paste())
    flags |= kFrameMore;
  return flags;
}

}  // namespace k4

// Programs as files and the screen as text, for the page.
#include "platforms/common/program_file.h"
#include "platforms/common/screen_text.h"

namespace k4 {

void WebConsole::load_first(std::string_view file_text) { paste_.append(file_text); }

void WebConsole::load(std::string_view file_text) { paste_.append(file_text); }

std::string WebConsole::program_file() const { return program_text(machine_.store()); }

std::string WebConsole::screen_text() const { return k4::screen_text(machine_.screen()); }

std::uint64_t WebConsole::store_version() const { return machine_.store().version(); }

}  // namespace k4
