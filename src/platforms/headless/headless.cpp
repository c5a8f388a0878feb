#include "platforms/headless/headless.h"

#include <unistd.h>

#include <cerrno>

#include "platforms/common/entry.h"
#include "platforms/common/signals.h"

namespace k4 {

// Input is read only when the machine waits for a key, so a run started by
// one line finishes before the next byte is read, and the queue never has
// to hold more than one buffer of input.
//
// SIGINT stops a running program; anywhere else it ends k4, as a script
// run from a shell is expected to end.
bool HeadlessPlatform::collect(Machine& machine) {
  if (termination_requested()) return false;
  if (take_interrupt()) {
    if (!machine.running_program()) return false;
    machine.request_stop();
  }
  if (machine.status() != MachineStatus::WaitingForKey || machine.keys_waiting() > 0) return true;
  if (input_.done()) {
    const Read read = read_more();
    if (read == Read::Interrupted) return true;  // the next call acts on the signal
    if (read == Read::Ended) {
      machine.end_of_input();
      return true;
    }
  }
  input_.feed(machine);
  return true;
}

HeadlessPlatform::Read HeadlessPlatform::read_more() {
  if (ended_) return Read::Ended;
  char bytes[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      input_.append(std::string_view(bytes, static_cast<std::size_t>(n)));
      return Read::Some;
    }
    if (n < 0 && errno == EINTR) {
      if (!termination_requested() && !interrupt_pending()) continue;
      return Read::Interrupted;
    }
    ended_ = true;
    return Read::Ended;
  }
}

void HeadlessPlatform::wait(Clock::time_point deadline) {
  if (deadline != Clock::time_point::max()) now_ = deadline;
}

int run_headless(const Options& options) {
  install_signal_handlers();
  Machine machine;
  HeadlessPlatform platform(STDIN_FILENO);
  return drive(machine, platform, options);
}

}  // namespace k4
