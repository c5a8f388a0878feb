/*
 * Passes waiting bytes to the sink, within the allowance set by want().
 */
#include "platforms/host/piped_bytes.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace k4 {

void PipedBytes::collect(InputSink& sink) {
  char bytes[1 << 16];
  while (!ended_ && wanted_ > 0) {
    struct pollfd p {fd_, POLLIN, 0};
    // The zero timeout makes poll answer at once, and read is tried only after it reports
    // something, so a quiet pipe cannot block.
    if (::poll(&p, 1, 0) <= 0) return;
    const ssize_t n = ::read(fd_, bytes, std::min(wanted_, sizeof bytes));
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A lasting read error ends the input just as a real end does.
    if (n <= 0) {
      ended_ = true;
      sink.end_of_input();
      return;
    }
    wanted_ -= static_cast<std::size_t>(n);
    sink.piped(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
}

}  // namespace k4
