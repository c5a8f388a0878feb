// Key streams into the whole machine. Each input byte is one character key,
// except that byte 0 followed by a byte b is the two-character key (0, b).
// Every key is followed by work until the machine waits again; a run that
// is still going after kRunBudget steps is stopped through the stop flag,
// and must then end within one slice. The machine's invariants are checked
// after every key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/machine.h"

namespace {

constexpr std::uint64_t kSlice = 5000;
constexpr std::uint64_t kRunBudget = 40000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fail(what);
}

void check_screen(const k4::Screen& s, bool contents) {
  expect(s.width() == (s.mode() == k4::DisplayMode::StartupMode ? k4::kStartupColumns : k4::kTextColumns),
         "width follows the mode");
  expect(1 <= s.window_top() && s.window_top() <= s.window_bottom() && s.window_bottom() <= k4::kTextRows,
         "text window inside rows 1-25");
  expect((s.row() >= s.window_top() && s.row() <= s.window_bottom()) || s.row() == k4::kTextRows,
         "cursor row in the window or on row 25");
  expect(s.column() >= 1 && s.column() <= s.width() + 1, "cursor column 1 to width+1");
  const k4::Viewport& v = s.viewport();
  expect(0 <= v.left && v.left <= v.right && v.right < k4::kPixelWidth, "viewport columns");
  expect(0 <= v.top && v.top <= v.bottom && v.bottom < k4::kPixelHeight, "viewport rows");
  if (!contents) return;
  for (const auto& line : s.cells())
    for (int c = s.width(); c < k4::kStartupColumns; ++c) expect(line[c] == 32, "cells beyond the width blank");
  // Eight pixels at a time: every index below 16, and all 0 outside graphics.
  const std::uint64_t mask = s.mode() == k4::DisplayMode::GraphicsMode ? 0xF0F0F0F0F0F0F0F0u : ~0ull;
  const std::uint8_t* p = s.pixels().data();
  for (std::size_t i = 0; i < s.pixels().size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, p + i, sizeof eight);
    if (eight & mask) fail("pixel outside the palette, or drawn outside graphics mode");
  }
}

void check_machine(const k4::Machine& m, std::uint64_t& version) {
  check_screen(m.screen(), m.screen().version() != version);
  version = m.screen().version();
  expect(m.state().graphics_on == (m.screen().mode() == k4::DisplayMode::GraphicsMode),
         "graphics flag follows the mode");
  const k4::LineEditor& editor = m.editor();
  expect(editor.length() >= 0 && editor.length() <= k4::LineEditor::kMaxLineKeys, "line length 0-128");
  // Backspace after a two-character key leaves its first character behind,
  // so the buffer may hold more than the keys counted, up to the text limit.
  expect(editor.line().size() >= std::size_t(editor.length()) &&
             editor.line().size() <= k4::LineEditor::kMaxTextLength,
         "line buffer holds the keys of the line");
  if (m.status() == k4::MachineStatus::WaitingForKey) {
    expect(editor.column() >= 1 && editor.column() <= k4::kTextColumns, "echo column 1-40");
    expect(editor.row() >= 1 && editor.row() <= k4::kTextRows, "echo row 1-25");
    expect(m.focus_row() == editor.row(), "the view keeps the input row in sight");
  }
  expect(m.store().line_count() <= k4::ProgramStore::kSlots, "at most 6,501 lines");
}

// Works until the machine waits; stops a run that goes on too long.
void settle(k4::Machine& m) {
  std::uint64_t steps = 0;
  while (m.run(kSlice) == k4::MachineStatus::Busy) {
    steps += kSlice;
    if (steps >= kRunBudget) {
      m.request_stop();
      const k4::MachineStatus after = m.run(kSlice);
      expect(after != k4::MachineStatus::Busy && !m.running_program(), "a stopped run ends at its next step");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static k4::Machine* machine = nullptr;
  delete machine;  // one machine per input, kept off the stack (it is large)
  machine = new k4::Machine;
  k4::Machine& m = *machine;
  m.start();
  std::uint64_t version = ~0ull;
  expect(m.run() == k4::MachineStatus::Pausing, "start-up pauses");
  for (std::size_t i = 0; i < size && m.status() != k4::MachineStatus::Exited; ++i) {
    k4::Key key = k4::Key::character(data[i]);
    if (data[i] == 0 && i + 1 < size) key = k4::Key::extended(data[++i]);
    m.key_down();
    expect(m.push_key(key), "the queue takes a key when it is empty");
    settle(m);
    check_machine(m, version);
  }
  m.end_of_input();
  while (m.run() == k4::MachineStatus::Pausing) m.tick();
  settle(m);
  expect(m.status() == k4::MachineStatus::Exited, "the end of input ends the machine");
  return 0;
}
