// The file system as k4's saving sees it: the calls that safe_file, the
// keeper of the store, rescue files and the lock make, and no more. Each
// stands for one system call and answers as it does: -1 with errno set
// when it fails (EEXIST, ENOENT, ELOOP for O_NOFOLLOW on a link...).
//
// FileSystem::host() makes the calls of the system k4 runs on; a test
// hands the code an in-memory one instead, so that the rules of saving are
// tried without real folders. Descriptors are the file system's own: one
// is only ever passed back to the file system that gave it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace k4 {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The system's own file system (POSIX, with Linux's unnamed files).
  static FileSystem& host();

  // Descriptors: open(2) and openat(2) with their flags (O_CREAT, O_EXCL,
  // O_NOFOLLOW, O_DIRECTORY...; O_CLOEXEC is implied).
  virtual int open(const std::string& path, int flags, mode_t mode = 0) = 0;
  virtual int open_at(int dir, const std::string& name, int flags, mode_t mode = 0) = 0;
  // A file with no name in the folder dir, to be named later (O_TMPFILE);
  // EOPNOTSUPP, EISDIR or EINVAL where no such file can be made or named.
  virtual int open_unnamed(int dir, int flags, mode_t mode) = 0;
  // Gives the unnamed file fd the name `name` in dir; EEXIST when taken.
  virtual int name_unnamed(int fd, int dir, const std::string& name) = 0;
  // A second descriptor for fd (F_DUPFD_CLOEXEC).
  virtual int duplicate(int fd) = 0;
  virtual int close(int fd) = 0;

  // What a descriptor reads and writes: pread(2), write(2), pwrite(2),
  // lseek(fd, 0, SEEK_CUR), fsync(2), ftruncate(2), fallocate(2) with
  // FALLOC_FL_KEEP_SIZE, fchown(2), fchmod(2), fstat(2), and flock(2) with
  // LOCK_EX | LOCK_NB (EWOULDBLOCK while another descriptor holds it).
  virtual ssize_t read_at(int fd, void* buffer, std::size_t size, off_t at) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual ssize_t write_at(int fd, const void* bytes, std::size_t size, off_t at) = 0;
  virtual off_t position(int fd) = 0;
  virtual int flush(int fd) = 0;
  virtual int truncate(int fd, off_t size) = 0;
  virtual int reserve(int fd, off_t size) = 0;
  virtual int give_owner(int fd, uid_t user, gid_t group) = 0;
  virtual int set_mode(int fd, mode_t mode) = 0;
  virtual int stat(int fd, struct stat& st) = 0;
  virtual int lock(int fd) = 0;

  // Names: stat(2) (links followed), lstat(2), fstatat(2) with
  // AT_SYMLINK_NOFOLLOW, readlink(2), access(2).
  virtual int stat(const std::string& path, struct stat& st) = 0;
  virtual int stat_link(const std::string& path, struct stat& st) = 0;
  virtual int stat_at(int dir, const std::string& name, struct stat& st) = 0;
  virtual ssize_t read_link(const std::string& path, char* buffer, std::size_t size) = 0;
  virtual int access(const std::string& path, int mode) = 0;
  // renameat(2) within dir, and renameat2(2) with RENAME_NOREPLACE (EEXIST
  // when `to` is taken; EINVAL or ENOSYS where the file system cannot).
  virtual int rename_at(int dir, const std::string& from, const std::string& to) = 0;
  virtual int rename_new(int dir, const std::string& from, const std::string& to) = 0;
  // linkat(2) within dir, unlinkat(2), mkdir(2).
  virtual int link_at(int dir, const std::string& from, const std::string& to) = 0;
  virtual int remove_at(int dir, const std::string& name) = 0;
  virtual int make_folder(const std::string& path, mode_t mode) = 0;
  // The names in the folder dir but "." and "..", in no order.
  virtual int list(int dir, std::vector<std::string>& names) = 0;
};

}  // namespace k4
