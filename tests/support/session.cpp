#include "support/session.h"

namespace k4 {

Session::Session() {
  machine_.start();
  while (machine_.run() == MachineStatus::Pausing) machine_.tick();
}

// Works until the machine wants a key or has exited. Runs that never end
// are the caller's to avoid (or to stop with request_stop).
void Session::settle() {
  while (machine_.run() == MachineStatus::Busy) {
  }
}

bool Session::press(Key key) {
  if (exited()) return false;
  machine_.push_key(key);
  settle();
  return !exited();
}

bool Session::type(std::string_view keys) {
  for (char c : keys)
    if (!press(Key::character(static_cast<std::uint8_t>(c)))) return false;
  return true;
}

std::string Session::row(int r) const {
  std::string out;
  const Screen& s = machine_.screen();
  for (int c = 1; c <= s.width(); ++c) {
    const std::uint8_t code = s.cell(r, c);
    out += code == 0 ? ' ' : char(code);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Session::rows() const {
  std::string out;
  int last = 0;
  for (int r = 1; r <= kTextRows; ++r)
    if (!row(r).empty()) last = r;
  for (int r = 1; r <= last; ++r) out += row(r) + (r < last ? "\n" : "");
  return out;
}

}  // namespace k4
