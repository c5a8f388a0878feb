#include "platforms/terminal/terminal_platform.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platforms/common/entry.h"
#include "platforms/common/signals.h"

namespace k4 {

namespace {

constexpr std::uint8_t kCtrlC = 3;
constexpr std::size_t kReadSize = 4096;

ColourDepth colour_depth_from_environment() {
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return ColourDepth::TrueColour;
  return ColourDepth::Indexed256;
}

}  // namespace

TerminalPlatform::TerminalPlatform(const Machine& machine, TerminalConsole& console, ColourDepth depth)
    : machine_(machine), console_(console), renderer_(depth), size_(console.size()) {}

void TerminalPlatform::take_typed_ahead(Machine& machine) {
  if (!console_.keys_from_terminal()) return;
  char bytes[kReadSize];
  const ssize_t n = ::read(console_.in_fd(), bytes, sizeof bytes);
  if (n > 0) deliver(machine, input_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now()), false);
}

bool TerminalPlatform::collect(Machine& machine) {
  if (termination_requested() || terminal_gone_) return false;
  if (take_interrupt()) machine.request_stop();
  if (take_resize()) {
    size_ = console_.size();
    renderer_.invalidate();
  }
  if (console_.keys_from_terminal())
    read_terminal_keys(machine);
  else
    read_redirected(machine);
  return !terminal_gone_;
}

// The terminal is read whenever anything has arrived, also while a program
// runs, so that keys wait in the queue and Ctrl+C can end the run.
void TerminalPlatform::read_terminal_keys(Machine& machine) {
  flush_waiting(machine);
  if (!waiting_.empty()) return;
  deliver(machine, input_.timeout(now()), true);
  char bytes[kReadSize];
  for (;;) {
    const ssize_t n = ::read(console_.in_fd(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) terminal_gone_ = true;
    if (n <= 0) return;
    deliver(machine, input_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), now()), true);
    if (static_cast<std::size_t>(n) < sizeof bytes || !waiting_.empty()) return;
  }
}

void TerminalPlatform::deliver(Machine& machine, const std::vector<Key>& keys, bool pressed_now) {
  for (const Key& key : keys) {
    if (pressed_now) machine.key_down();
    if (key.empty()) continue;
    if (key.is_character(kCtrlC) && machine.running_program()) {
      machine.request_stop();
      continue;
    }
    if (!waiting_.empty() || !machine.push_key(key)) waiting_.push_back(key);
  }
}

void TerminalPlatform::flush_waiting(Machine& machine) {
  while (!waiting_.empty() && machine.push_key(waiting_.front())) waiting_.pop_front();
}

// Redirected bytes are read only when the machine waits for a key with an
// empty queue, so that a run started by one line ends before the next
// line is typed.
bool TerminalPlatform::wants_redirected_bytes() const {
  return !input_ended_ && machine_.status() == MachineStatus::WaitingForKey && machine_.keys_waiting() == 0;
}

void TerminalPlatform::read_redirected(Machine& machine) {
  if (!wants_redirected_bytes()) return;
  if (redirected_.done()) {
    struct pollfd p {console_.in_fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char bytes[65536];
    ssize_t n;
    do n = ::read(console_.in_fd(), bytes, sizeof bytes);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      input_ended_ = true;
      machine.end_of_input();
      return;
    }
    redirected_.append(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
  redirected_.feed(machine);
}

void TerminalPlatform::wait(Clock::time_point deadline) {
  if (const auto sequence_end = input_.deadline()) deadline = std::min(deadline, *sequence_end);
  const bool redirected_ready = !console_.keys_from_terminal() && wants_redirected_bytes();
  if (redirected_ready && !redirected_.done()) return;
  // Keys wait for room, which the machine makes as soon as it runs again.
  if (!waiting_.empty() && machine_.key_room() > 0) return;
  int timeout_ms = -1;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }
  struct pollfd fds[2] = {{signal_wake_fd(), POLLIN, 0}, {console_.in_fd(), POLLIN, 0}};
  const bool watch_input = (console_.keys_from_terminal() && waiting_.empty()) || redirected_ready;
  const int n = ::poll(fds, watch_input ? 2 : 1, timeout_ms);
  if (n <= 0) return;
  if (fds[0].revents & POLLIN) drain_signal_wake_fd();
  if (watch_input && console_.keys_from_terminal() && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
    terminal_gone_ = true;
}

// The input line, or while a program runs the row it prints on.
int TerminalPlatform::focus_row() const {
  return machine_.focus_row();
}

void TerminalPlatform::present(const Screen& screen) {
  const std::string bytes = renderer_.frame(screen, focus_row(), size_);
  if (!bytes.empty() && !console_.write_all(bytes)) terminal_gone_ = true;
}

int run_terminal(const Options& options) {
  if (::isatty(STDOUT_FILENO) != 1) {
    std::fputs(kNotATerminal, stderr);
    return 0;
  }
  install_signal_handlers();
  watch_resize();
  Machine machine;
  TerminalConsole console(STDIN_FILENO, STDOUT_FILENO);
  try {
    console.open();
    TerminalPlatform platform(machine, console, colour_depth_from_environment());
    platform.take_typed_ahead(machine);
    return drive(machine, platform, options);
  } catch (const std::exception& e) {
    console.restore();
    std::fprintf(stderr, "k4: %s\n", e.what());
    return 0;
  }
}

}  // namespace k4
