// The functions the page calls. Text comes in through text_buffer(): the
// page writes UTF-8 there and passes its length.
#include <emscripten.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "platforms/driver/program_file.h"
#include "platforms/web/web_machine.h"

// The page keeps the store: Module.k4Keep(bytes) writes the file to the
// browser's storage and says whether it could.
EM_JS(int, k4_page_keep, (const char* bytes, int length), {
  return Module['k4Keep'] && Module['k4Keep'](HEAPU8.slice(bytes, bytes + length)) ? 1 : 0;
});

namespace {

class PageKeeper : public k4::StoreKeeper {
 public:
  bool keep(const k4::ProgramStore& store) override {
    const std::string file = k4::program_text(store);
    return k4_page_keep(file.data(), static_cast<int>(file.size())) != 0;
  }
  // The page tells its user itself when the browser refuses; a program not
  // wholly typed in yet leaves what is kept as it was, which is all of it.
  void not_kept(std::string_view) override {}
};

PageKeeper keeper;

std::unique_ptr<k4::WebMachine> machine;
std::string text;

double now_ms() { return emscripten_get_now(); }

std::string out;

std::string_view text_of(int length) {
  const auto n = static_cast<std::size_t>(length < 0 ? 0 : length);
  return std::string_view(text).substr(0, n);
}

}  // namespace

extern "C" {

// Starts a new machine, discarding any old one; the start-up pause begins.
EMSCRIPTEN_KEEPALIVE void k4_start() {
  machine = std::make_unique<k4::WebMachine>(now_ms);
  machine->keep_with(&keeper);
}

// Room for `length` bytes of text; valid until the next call.
EMSCRIPTEN_KEEPALIVE char* k4_text_buffer(int length) {
  text.assign(static_cast<std::size_t>(length < 0 ? 0 : length), '\0');
  return text.data();
}

// A key went down: KeyboardEvent.code in the text buffer (code_length
// bytes), its modifiers as k4::Modifiers flags, the character it produced
// (0 for none). 1: prevent the browser's own reaction; 0: leave it.
EMSCRIPTEN_KEEPALIVE int k4_key_down(int code_length, int mods, int produced) {
  if (!machine) return 0;
  const auto outcome = machine->key_down(text_of(code_length), static_cast<k4::Modifiers>(mods),
                                         static_cast<char32_t>(produced < 0 ? 0 : produced));
  return outcome == k4::KeyOutcome::Taken ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void k4_key_up(int code_length) {
  if (machine) machine->key_up(text_of(code_length));
}

// The key text of a key event as first byte * 256 + second byte, plus
// 0x10000 for a one-byte text; 0 for none. Queues nothing.
EMSCRIPTEN_KEEPALIVE int k4_key_text(int code_length, int mods, int produced) {
  const k4::Key key = k4::browser_key_text(text_of(code_length), static_cast<k4::Modifiers>(mods),
                                           static_cast<char32_t>(produced < 0 ? 0 : produced));
  const std::string_view t = key.text();
  if (t.size() == 1) return 0x10000 | static_cast<unsigned char>(t[0]) << 8;
  if (t.size() == 2) return static_cast<unsigned char>(t[0]) << 8 | static_cast<unsigned char>(t[1]);
  return 0;
}

// Pasted text (UTF-8, in the text buffer) to be typed in.
EMSCRIPTEN_KEEPALIVE void k4_paste(int length) {
  if (machine) machine->paste(text_of(length));
}

EMSCRIPTEN_KEEPALIVE double k4_paste_pending() {
  return machine ? static_cast<double>(machine->paste_pending()) : 0;
}

EMSCRIPTEN_KEEPALIVE void k4_stop() {
  if (machine) machine->stop();
}

// Statements a second while a program runs; 0 (or less) is full speed.
EMSCRIPTEN_KEEPALIVE void k4_set_speed(double speed) {
  if (machine) machine->set_speed(speed >= 1 && speed <= 1e9 ? static_cast<std::uint64_t>(speed) : 0);
}

// One step of the machine: see k4::WebMachine::frame for the result.
EMSCRIPTEN_KEEPALIVE unsigned k4_frame(double now) {
  return machine ? machine->frame(now) : static_cast<unsigned>(k4::MachineStatus::Exited) << 8;
}

// When the last k4_frame asks to be called again, in milliseconds of
// k4_frame's clock: not later than now for at once; Infinity for only when
// input arrives or a control changes something.
EMSCRIPTEN_KEEPALIVE double k4_deadline() {
  return machine ? machine->deadline_ms() : std::numeric_limits<double>::infinity();
}

// 1 while text typed in (a program file, the program typed in first, a
// paste) is not yet wholly taken by the machine.
EMSCRIPTEN_KEEPALIVE int k4_typing_in() { return machine && machine->typing_in() ? 1 : 0; }

// 320x200x4 bytes of canvas image data, valid until the next k4_frame.
EMSCRIPTEN_KEEPALIVE const unsigned char* k4_pixels() {
  return machine ? machine->rgba() : nullptr;
}

// Ends the machine for good: nothing is left to run.
EMSCRIPTEN_KEEPALIVE void k4_end() { machine.reset(); }

// A program file (its bytes in the text buffer) typed in after the start-up
// pause, as `k4 FILE` does; k4_load types one in after whatever waits.
EMSCRIPTEN_KEEPALIVE void k4_load_first(int length) {
  if (machine) machine->load_first(text_of(length));
}

EMSCRIPTEN_KEEPALIVE void k4_load(int length) {
  if (machine) machine->load(text_of(length));
}

// The store as a file in the format of --save, or the screen as 25 rows of
// UTF-8: the length; the bytes are at k4_out() until the next such call.
EMSCRIPTEN_KEEPALIVE int k4_program_text() {
  out = machine ? machine->program_text() : std::string();
  return static_cast<int>(out.size());
}

EMSCRIPTEN_KEEPALIVE int k4_screen_text() {
  out = machine ? machine->screen_text() : std::string();
  return static_cast<int>(out.size());
}

EMSCRIPTEN_KEEPALIVE const char* k4_out() { return out.data(); }

// Keeps the store now (the page is hidden or left): 1 when it is kept or
// needs no keeping, 0 when the browser refused or the program typed in
// first is not wholly typed in yet.
EMSCRIPTEN_KEEPALIVE int k4_keep_now() { return !machine || machine->keep_now() ? 1 : 0; }

// The Record button: k4_record_start() begins a recording of every frame
// drawn; k4_record_stop() ends it and leaves the GIF at k4_out(), its
// length the result (0: nothing could be made). k4_record_state(): 0 when
// not recording, 1 while recording, 2 once the recording reached a bound
// and ended by itself (it is still stopped and downloaded as usual).
EMSCRIPTEN_KEEPALIVE void k4_record_start() {
  if (machine) machine->start_recording();
}

EMSCRIPTEN_KEEPALIVE int k4_record_stop() {
  out = machine ? machine->stop_recording() : std::string();
  return static_cast<int>(out.size());
}

EMSCRIPTEN_KEEPALIVE int k4_record_state() {
  if (!machine || !machine->recording()) return 0;
  return machine->recording_stopped().empty() ? 1 : 2;
}

// Changes whenever the store changes (a double: JavaScript numbers hold it
// exactly up to 2^53 changes).
EMSCRIPTEN_KEEPALIVE double k4_store_version() {
  return machine ? static_cast<double>(machine->store_version()) : 0;
}

// The row (1-25) the user types on at the prompt, or output goes to in a run.
EMSCRIPTEN_KEEPALIVE int k4_focus_row() { return machine ? machine->machine().focus_row() : 0; }

// Texts printed that ran past a row's end (see Screen::ran_on): how many
// there were so far, and the i-th as UTF-8 at k4_out(), its length the
// result (0 when it is no longer kept).
EMSCRIPTEN_KEEPALIVE double k4_ran_on_count() {
  return machine ? static_cast<double>(machine->machine().screen().ran_on_count()) : 0;
}

EMSCRIPTEN_KEEPALIVE int k4_ran_on(double i) {
  out.clear();
  if (machine && i >= 0)
    for (const char code : machine->machine().screen().ran_on(static_cast<std::uint64_t>(i)))
      k4::append_utf8(out, k4::cp437_to_unicode(static_cast<std::uint8_t>(code)));
  return static_cast<int>(out.size());
}

// 1 while the screen is in graphics mode (blocks above four rows of text).
EMSCRIPTEN_KEEPALIVE int k4_graphics() {
  return machine && machine->machine().screen().mode() == k4::DisplayMode::GraphicsMode ? 1 : 0;
}

// 1 when the file in the text buffer holds program lines and nothing else,
// so that typing it in only stores lines: 0 for a file from elsewhere that
// would also run something.
EMSCRIPTEN_KEEPALIVE int k4_program_lines_only(int length) {
  return k4::only_program_lines(text_of(length)) ? 1 : 0;
}

}  // extern "C"
