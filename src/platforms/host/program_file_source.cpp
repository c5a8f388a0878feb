/*
 * Turns a program file into keys on demand without making the driver wait. next() hands out queued
 * keys and calls fill() when none are left; fill() reads a block, notes its raw bytes in the
 * shared report and lets the reader turn them into keys. The end of the file or a read error
 * closes the descriptor, and keys already queued can still be taken. read_whole_file() is
 * separate: it reads everything at once through stdio.
 */
#include "platforms/host/program_file_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platforms/driver/shown_name.h"
#include "platforms/host/safe_file.h"

namespace k4 {

std::unique_ptr<ProgramFileSource> ProgramFileSource::open(const std::string& path,
                                                           std::shared_ptr<LoadReport> report,
                                                           std::string& reason) {
  if (link_refused(path, reason)) return nullptr;
  // O_NONBLOCK lets a FIFO without a writer open at once and makes later reads fail with EAGAIN
  // instead of sleeping. O_NOCTTY keeps a terminal given as path from becoming the controlling
  // one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // A directory can be opened for reading, so it has to be refused here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // The reason is taken before close(), which may change errno. If fstat() failed, st is still
    // zeroed, so errno is the one used.
    reason = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ProgramFileSource>(
      new ProgramFileSource(fd, S_ISFIFO(st.st_mode), std::move(report)));
}

// reader_ is built from *report_, so report_ must stay declared before it in the class and must
// not be null.
ProgramFileSource::ProgramFileSource(int fd, bool fifo, std::shared_ptr<LoadReport> report)
    : fd_(fd), fifo_(fifo), report_(std::move(report)), reader_(*report_), buffer_(1 << 16) {}

ProgramFileSource::~ProgramFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// No key means none is ready now, not that the file is over; ended() tells the two apart.
std::optional<Key> ProgramFileSource::next() {
  if (keys_.empty()) fill();
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

// Reads until a line's keys are ready, the file ends, nothing more is there
// yet, or kReadPerCall bytes have been read.
void ProgramFileSource::fill() {
  std::size_t budget = kReadPerCall;
  while (keys_.empty() && !done_) {
    // Bytes left from the last read go first. The loop stops as soon as a line gives keys, and the
    // rest of the block waits between begin_ and end_ for a later call.
    if (begin_ < end_) {
      begin_ += reader_.read(std::string_view(buffer_.data() + begin_, end_ - begin_), keys_);
      continue;
    }
    if (budget == 0) return;
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      report_->read_bytes(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      // The last read may bring more than the budget has left: with 1 byte left and 65536 read,
      // min() makes it 0 instead of wrapping round.
      budget -= std::min(budget, end_);
    } else if (n == 0) {
      // A FIFO reads as empty also before anyone has opened it to write.
      if (!fifo_ || writer_gone()) end_of_file();
      return;
    } else if (errno != EINTR) {
      // Nothing has arrived yet; the caller can wait on wait_fd(). EINTR skips this branch and the
      // loop reads again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      report_->lost(0,
                    "read error after line " + std::to_string(reader_.lines()) + ": " + std::strerror(errno));
      done_ = true;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

bool ProgramFileSource::writer_gone() const {
  // The zero timeout makes this a mere look at the FIFO's state.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

void ProgramFileSource::end_of_file() {
  // A last line without a line end still gets its keys: "20 b" is typed as "20 b" and Enter.
  reader_.end(keys_);
  struct stat st {};
  // The identity is taken before the descriptor is closed, so it describes the file that was read
  // even if path now names another.
  if (::fstat(fd_, &st) == 0) report_->read_to_end(FileIdentity::of(st));
  done_ = true;
  ::close(fd_);
  fd_ = -1;
}

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = shown_name(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    error = shown_name(path) + ": is a directory";
    return false;
  }
  bytes.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f);
  // fclose() may change errno, so the read error is saved first.
  const int saved = errno;
  std::fclose(f);
  if (failed) {
    error = shown_name(path) + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace k4
