// Stores typed at the prompt, saved as a program file and loaded again.
// The input is lines: two bytes choose the line number, one the count of
// keys, then each byte is a key (0 and the byte after it a two-character
// key, 8 Backspace, 13 the two-character key (0, 13) since Enter ends the
// line). Backspace only erases what was typed after the line number, so
// every line stays a numbered one. The file must be one valid UTF-8 line
// per stored line, in rising order, and loading it must give back the same
// store; a line only the Backspace rule could make longer than 128 keys
// comes back as its first 128 keys, with a note.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "console/cp437.h"
#include "platforms/driver/program_file.h"
#include "platforms/driver/program_format.h"
#include "shell/machine.h"

namespace {

[[noreturn]] void fail(const char* what, int line = -1) {
  std::fprintf(stderr, "invariant broken: %s (line %d)\n", what, line);
  std::abort();
}

void expect(bool ok, const char* what, int line = -1) {
  if (!ok) fail(what, line);
}

std::unique_ptr<k4::Machine> started() {
  auto m = std::make_unique<k4::Machine>();
  m->start();
  m->key_down();
  while (m->run() == k4::MachineStatus::Pausing) m->tick();
  return m;
}

void type(k4::Machine& m, k4::Key key) {
  expect(m.push_key(key), "the queue takes a key when it is empty");
  while (m.run() == k4::MachineStatus::Busy) {
  }
  expect(m.status() == k4::MachineStatus::WaitingForKey, "numbered lines only wait for keys");
}

void type_text(k4::Machine& m, const std::string& text) {
  for (char c : text) type(m, k4::Key::character(static_cast<std::uint8_t>(c)));
}

// The file: valid UTF-8, "N " and a text on every line, N rising.
void check_text(const std::string& text, const k4::ProgramStore& store) {
  for (std::size_t i = 0; i < text.size();) {
    const k4::Utf8Char u = k4::decode_utf8(text, i);
    expect(u.status == k4::Utf8Char::Status::Ok, "the file is valid UTF-8");
    i += u.length;
  }
  int previous = -1, lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = text.find('\n', at);
    expect(end != std::string::npos, "every line ends with LF");
    const std::string line = text.substr(at, end - at);
    expect(line.find('\r') == std::string::npos, "no CR stands in a line");
    const int n = std::atoi(line.c_str());
    expect(n > previous && std::to_string(n) + " " == line.substr(0, std::to_string(n).size() + 1),
           "lines are \"N text\" in rising order", n);
    previous = n;
    at = end + 1;
  }
  expect(lines == store.line_count(), "one file line per stored line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<k4::Machine> typed, loaded;
  typed = started();
  k4::Machine& a = *typed;
  for (std::size_t i = 0; i + 3 <= size;) {
    const int number = (data[i] | data[i + 1] << 8) % k4::ProgramStore::kSlots;
    std::size_t keys = data[i + 2] % 140;
    i += 3;
    type_text(a, std::to_string(number) + " ");
    int after_number = 0;
    for (; keys > 0 && i < size; --keys, ++i) {
      const std::uint8_t b = data[i];
      if (b == k4::kBackspace) {
        if (after_number == 0) continue;
        --after_number;
        type(a, k4::Key::character(b));
        continue;
      }
      ++after_number;
      if (b == 0 && i + 1 < size) {
        type(a, k4::Key::extended(data[++i]));
      } else {
        type(a, b == k4::kEnter ? k4::Key::extended(b) : k4::Key::character(b));
      }
    }
    type(a, k4::Key::character(k4::kEnter));
  }

  const std::string text = k4::program_text(a.store());
  check_text(text, a.store());

  k4::LoadReport report("fuzz.txt");
  k4::ProgramReader reader(report);
  std::deque<k4::Key> keys;
  const std::size_t chunk = 1 + (size > 0 ? data[0] % 64 : 0);
  for (std::size_t at = 0; at < text.size();)
    at += reader.read(std::string_view(text).substr(at, chunk), keys);
  reader.end(keys);
  loaded = started();
  k4::Machine& b = *loaded;
  for (const k4::Key& key : keys) type(b, key);

  bool any_cut = false;
  for (int n = 0; n < k4::ProgramStore::kSlots; ++n) {
    const std::string& want = a.store().slot(n);
    const std::string& got = b.store().slot(n);
    if (want.empty()) {
      expect(got.empty(), "no line appears that was not saved", n);
      continue;
    }
    const k4::LinePlan plan = k4::plan_line(std::to_string(n) + " " + want);
    if (!plan.cut) {
      expect(got == want, "a saved line loads as it was", n);
    } else {
      any_cut = true;
      expect(!got.empty() && want.compare(0, got.size(), got) == 0, "an over-long line loads as its start",
             n);
    }
  }
  expect(report.any_lost() == any_cut, "loading notes exactly the over-long lines");
  return 0;
}
