#include "platforms/host/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platforms/driver/shown_name.h"
#include "platforms/host/safe_file.h"

namespace k4 {

namespace {

long pid_in(FileSystem& fs, int fd) {
  char text[32] = {};
  const ssize_t n = fs.read_at(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// What a lock file of k4's holds: nothing yet, or a process id and a line
// end. Anything else at the lock's name is someone's file, never written.
constexpr off_t kMostLockBytes = 24;
bool lock_format(FileSystem& fs, int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
  if (st.st_size > kMostLockBytes) return false;
  char text[kMostLockBytes] = {};
  const ssize_t n = fs.read_at(fd, text, sizeof text, 0);
  if (n != st.st_size) return false;
  // (the line end may not be there yet while its k4 writes it)
  const ssize_t digits = text[n - 1] == '\n' ? n - 1 : n;
  if (digits == 0) return false;
  for (ssize_t i = 0; i < digits; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The descriptor still stands for the file named `name` in dir (a k4 that
// let go of it may have removed it after it was opened here).
bool still_named(FileSystem& fs, int dir, int fd, const std::string& name) {
  struct stat held {}, named {};
  return fs.stat(fd, held) == 0 && fs.stat_at(dir, name, named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string FileLock::lock_name(const std::string& name) {
  // A name near the length limit gets a short lock name of its own.
  if (name.size() <= 200) return "." + name + ".k4-lock";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(content_hash(name)));
  return std::string(".k4-lock-") + hex;
}

std::unique_ptr<FileLock> FileLock::take(FileSystem& fs, int dir, const std::string& folder,
                                         const std::string& name, long& holder, std::string& reason) {
  holder = 0;
  const std::string lock = lock_name(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = fs.open_at(dir, lock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) fd = fs.open_at(dir, lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      reason = "cannot make its lock file " + shown_name(folder + "/" + lock) + ": " + std::strerror(errno);
      return nullptr;
    }
    struct stat st {};
    if (fs.stat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
      fs.close(fd);
      reason = "its lock file " + shown_name(folder + "/" + lock) + " is not a regular file";
      return nullptr;
    }
    // A hard link at the lock's name would have k4 write into the file it
    // links (O_NOFOLLOW stops only symbolic links).
    if (st.st_nlink > 1 || !lock_format(fs, fd, st)) {
      fs.close(fd);
      reason = "its lock file " + shown_name(folder + "/" + lock) +
               (st.st_nlink > 1 ? " has other links" : " is not a lock of k4's") +
               ", so it is no lock k4 may take; move it away";
      return nullptr;
    }
    if (fs.lock(fd) != 0) {
      const int error = errno;
      holder = error == EWOULDBLOCK ? pid_in(fs, fd) : 0;
      fs.close(fd);
      if (error == EWOULDBLOCK && holder > 0) return nullptr;
      if (error == EWOULDBLOCK) continue;  // the holder has not written its id yet
      reason = "cannot lock " + shown_name(folder + "/" + lock) + ": " + std::strerror(error);
      return nullptr;
    }
    if (!still_named(fs, dir, fd, lock)) {
      fs.close(fd);
      continue;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (fs.truncate(fd, 0) != 0 || !write_all(fs, fd, std::string_view(text, static_cast<std::size_t>(n)))) {
      // A lock file k4 may not write (another user's): the lock still holds.
    }
    // A file of several names has a lock for each; the file itself is
    // locked too, so that a k4 at another of its names is refused.
    int file_fd = -1;
    struct stat file {};
    if (fs.stat_at(dir, name, file) == 0 && S_ISREG(file.st_mode) && file.st_nlink > 1) {
      file_fd = fs.open_at(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (file_fd >= 0 && fs.lock(file_fd) != 0) {
        const int error = errno;
        fs.close(file_fd);
        fs.close(fd);
        reason = error == EWOULDBLOCK
                     ? "another k4 keeps it under another of its names (it has " +
                           std::to_string(file.st_nlink) + " hard links)"
                     : "cannot lock " + shown_name(folder + "/" + name) + ": " + std::strerror(error);
        return nullptr;
      }
    }
    const int own_dir = fs.duplicate(dir);
    return std::unique_ptr<FileLock>(new FileLock(fs, own_dir, fd, lock, file_fd));
  }
  reason = "cannot take the lock " + shown_name(folder + "/" + lock);
  return nullptr;
}

FileLock::~FileLock() {
  if (dir_ >= 0) {
    if (still_named(fs_, dir_, fd_, name_)) fs_.remove_at(dir_, name_);
    fs_.close(dir_);
  }
  fs_.close(fd_);
  if (file_fd_ >= 0) fs_.close(file_fd_);
}

}  // namespace k4
