#include "platforms/host/piped_bytes.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace k4 {

void PipedBytes::collect(InputSink& sink) {
  sink_ = &sink;
  while (!ended_ && sink.wants_bytes()) {
    struct pollfd p {fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char bytes[65536];
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      ended_ = true;
      sink.end_of_input();
      return;
    }
    sink.piped(std::string_view(bytes, static_cast<std::size_t>(n)));
  }
}

int PipedBytes::wait_fd() const {
  if (ended_ || (sink_ && !sink_->wants_bytes())) return -1;
  return fd_;
}

}  // namespace k4
