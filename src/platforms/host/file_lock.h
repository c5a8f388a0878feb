// One k4 per program file: an advisory lock (flock) on a small file beside
// it, ".NAME.k4-lock", which holds the process id of the k4 that has it.
// The kernel drops the lock when that process ends, however it ends, so a
// lock file left by a killed k4 is simply taken over; a k4 that ends
// normally removes its lock file. The lock file is opened without following
// a link, and one that is not k4's (other hard links, not a regular file,
// content other than a process id) is refused, never written. A file with
// other hard links is also locked itself, as every name has a lock file
// of its own.
#pragma once

#include <memory>
#include <string>

#include "platforms/host/file_system.h"

namespace k4 {

class FileLock {
 public:
  // Takes the lock of the file `name` in the folder dir (its path
  // `folder`, for messages). Nothing when it cannot: `holder` is then the
  // process id of the k4 that has it (0 when the lock could not be taken for
  // another reason, given in `reason`).
  static std::unique_ptr<FileLock> take(FileSystem& fs, int dir, const std::string& folder,
                                        const std::string& name, long& holder, std::string& reason);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The lock file's name in the folder.
  static std::string lock_name(const std::string& name);

 private:
  FileLock(FileSystem& fs, int dir, int fd, std::string name, int file_fd)
      : fs_(fs), dir_(dir), fd_(fd), name_(std::move(name)), file_fd_(file_fd) {}
  FileSystem& fs_;
  int dir_;
  int fd_;
  std::string name_;
  int file_fd_;  // the file itself, locked when it has other hard links; or -1
};

}  // namespace k4
