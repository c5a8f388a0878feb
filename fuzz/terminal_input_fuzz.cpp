// Arbitrary terminal bytes, in chunks that arrive at arbitrary times, into
// the key decoder. Every key its events give through the shared key table
// must be a key text of the machine: empty (a key with no text), one
// character 1-255, or 0 followed by a delivered extended code; a paste holds
// no NUL; a reply is a whole sequence, which the reader of the terminal's
// answers takes. Once the sequence timeout has passed, timeout() settles
// whatever was pending.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

#include "platforms/terminal/graphics_probe.h"
#include "platforms/terminal/terminal_input.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decoder: %s\n", what);
  std::abort();
}

void check_keys(const std::vector<k4::TerminalEvent>& events) {
  for (const k4::TerminalEvent& event : events) {
    if (event.kind == k4::TerminalEvent::Kind::Reply) {
      if (event.paste.size() < 3 || event.paste[0] != '\x1b') fail("a reply that is no sequence");
      k4::ProbeParser answers;
      answers.feed(event.paste);
      continue;
    }
    if (event.kind == k4::TerminalEvent::Kind::Paste) {
      if (k4::paste_bytes(event.paste).find('\0') != std::string::npos) fail("a NUL in a paste");
      continue;
    }
    const k4::Key key = k4::key_of(event);
    const std::string_view t = key.text();
    if (t.size() > 2) fail("key text longer than two characters");
    if (t.size() == 1 && t[0] == 0) fail("one-character key text of code 0");
    if (t.size() == 2 && (t[0] != 0 || !k4::is_delivered_extended(static_cast<std::uint8_t>(t[1]))))
      fail("two-character key text that is not a delivered extended code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  k4::TerminalInput decoder;
  auto now = k4::Clock::time_point{} + std::chrono::hours(1);
  while (in.remaining_bytes() > 0) {
    const std::string chunk = in.ConsumeRandomLengthString(32);
    check_keys(decoder.feed(chunk, now));
    now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 60));
    if (const auto deadline = decoder.deadline(); deadline && *deadline <= now) {
      check_keys(decoder.timeout(now));
      if (decoder.deadline()) fail("a sequence still waits after its deadline was settled");
    } else {
      check_keys(decoder.timeout(now));  // early: must change nothing harmful
    }
  }
  now += std::chrono::seconds(1);
  check_keys(decoder.timeout(now));
  if (decoder.deadline()) fail("a sequence still waits long after the last byte");
  return 0;
}
