#include "platforms/common/key_script.h"

#include "shell/machine.h"

namespace k4 {

void KeyScript::append(std::string_view bytes) {
  bytes_.erase(0, next_);
  next_ = 0;
  bytes_.append(bytes);
}

bool KeyScript::feed(Machine& machine) {
  if (machine.status() != MachineStatus::WaitingForKey || machine.keys_waiting() > 0) return !done();
  while (!done() && machine.key_room() > 0) {
    const auto key = input_.feed(static_cast<std::uint8_t>(bytes_[next_++]));
    if (key) machine.push_key(*key);
  }
  return !done();
}

}  // namespace k4
