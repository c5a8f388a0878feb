// The file system of the system k4 runs on.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platforms/host/file_system.h"

namespace k4 {

namespace {

// Most methods are a single system call whose result and errno go straight back to the caller.
// Paths are taken either whole or as a name within an open folder; the second form keeps working
// on the same folder even if that is renamed meanwhile.
class PosixFileSystem final : public FileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    // O_CLOEXEC is added whatever the caller asks, so that no descriptor leaks into a program
    // started later.
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
  }
  int open_at(int dir, const std::string& name, int flags, mode_t mode) override {
    return ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
  }
  int open_unnamed(int dir, int flags, mode_t mode) override {
    // A file with no name is linked in through /proc (or with a privilege
    // k4 may not have): without /proc it could never be named.
    static const bool proc = ::access("/proc/self/fd", F_OK) == 0;
    if (!proc) {
      // The same error a file system without O_TMPFILE gives, so callers have one case to handle.
      errno = EOPNOTSUPP;
      return -1;
    }
    return ::openat(dir, ".", O_TMPFILE | flags | O_CLOEXEC, mode);
  }
  int name_unnamed(int fd, int dir, const std::string& name) override {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so it must be followed to reach the open file. A name
    // already taken is not replaced: linkat fails with EEXIST.
    if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Linking straight from the descriptor is the way that needs the privilege, so it is tried
    // only when the /proc path is not found.
    if (errno == ENOENT) return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
    return -1;
  }
  // Starting at 3 keeps the copy off the numbers of standard input, output and error, even if one
  // of those is closed.
  int duplicate(int fd) override { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }
  int close(int fd) override { return ::close(fd); }

  ssize_t read_at(int fd, void* buffer, std::size_t size, off_t at) override {
    return ::pread(fd, buffer, size, at);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return ::write(fd, bytes, size); }
  ssize_t write_at(int fd, const void* bytes, std::size_t size, off_t at) override {
    return ::pwrite(fd, bytes, size, at);
  }
  off_t position(int fd) override { return ::lseek(fd, 0, SEEK_CUR); }
  int flush(int fd) override { return ::fsync(fd); }
  int truncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
  // Sets disk space aside without changing the file's length, so a reader sees no zeros beyond the
  // data.
  int reserve(int fd, off_t size) override { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); }
  int give_owner(int fd, uid_t user, gid_t group) override { return ::fchown(fd, user, group); }
  int set_mode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int stat(int fd, struct stat& st) override { return ::fstat(fd, &st); }
  // Does not wait: when another holder has the lock this fails with EWOULDBLOCK. The lock belongs
  // to the open file, so a duplicated descriptor shares it.
  int lock(int fd) override { return ::flock(fd, LOCK_EX | LOCK_NB); }

  int stat(const std::string& path, struct stat& st) override { return ::stat(path.c_str(), &st); }
  int stat_link(const std::string& path, struct stat& st) override { return ::lstat(path.c_str(), &st); }
  int stat_at(int dir, const std::string& name, struct stat& st) override {
    // A symbolic link is described itself, not what it points to.
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  }
  ssize_t read_link(const std::string& path, char* buffer, std::size_t size) override {
    return ::readlink(path.c_str(), buffer, size);
  }
  int access(const std::string& path, int mode) override { return ::access(path.c_str(), mode); }
  int rename_at(int dir, const std::string& from, const std::string& to) override {
    // An existing file under the new name is replaced in one step.
    return ::renameat(dir, from.c_str(), dir, to.c_str());
  }
  int rename_new(int dir, const std::string& from, const std::string& to) override {
    // Fails with EEXIST instead of replacing; some file systems do not support the flag and refuse
    // the call.
    return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE);
  }
  int link_at(int dir, const std::string& from, const std::string& to) override {
    return ::linkat(dir, from.c_str(), dir, to.c_str(), 0);
  }
  int remove_at(int dir, const std::string& name) override { return ::unlinkat(dir, name.c_str(), 0); }
  int make_folder(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  int list(int dir, std::vector<std::string>& names) override {
    // closedir also closes the descriptor it was given, so the listing works on a copy and dir
    // stays open for the caller.
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 3);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
      if (listing >= 0) ::close(listing);
      return -1;
    }
    names.clear();
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    return 0;
  }
};

}  // namespace

FileSystem& FileSystem::host() {
  // Built on the first call and kept until the process ends, so the reference can be held.
  static PosixFileSystem posix;
  return posix;
}

}  // namespace k4
