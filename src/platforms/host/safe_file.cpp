#include "platforms/host/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace k4 {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false with errno set when the close reports an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::string why_not_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (S_ISSOCK(st.st_mode)) return "it is a socket";
  return "it is not a regular file";
}

namespace {

// A short name for a temporary file, so that a target name of any length
// leaves room for it.
std::string temp_name() {
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".k4-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

constexpr int kTempTries = 100;

// A new file in dir under a temporary name (set in `name`); -1 with errno.
int create_named_temp(int dir, std::string& name, int flags, mode_t mode) {
  for (int i = 0; i < kTempTries; ++i) {
    name = temp_name();
    const int fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A file with no name can be linked in through /proc (or with a privilege
// k4 may not have).
bool can_link_unnamed_files() {
  static const bool proc = ::access("/proc/self/fd", F_OK) == 0;
  return proc;
}

// A file in dir with no name, or (where the file system cannot make one,
// or it could not be linked in) with a temporary name, set in `name`; -1
// with errno.
int create_temp(int dir, std::string& name, int flags, mode_t mode) {
  name.clear();
  if (!can_link_unnamed_files()) return create_named_temp(dir, name, flags, mode);
  const int fd = ::openat(dir, ".", O_TMPFILE | flags | O_CLOEXEC, mode);
  if (fd >= 0 || !unnamed_files_unsupported(errno)) return fd;
  return create_named_temp(dir, name, flags, mode);
}

// Gives the unnamed file fd a temporary name in dir.
bool link_in(int fd, int dir, std::string& name) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int i = 0; i < kTempTries; ++i) {
    name = temp_name();
    if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

bool can_give_owner(const struct stat& st) {
  if (::geteuid() == 0) return true;
  if (st.st_uid != ::geteuid()) return false;
  if (st.st_gid == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, st.st_gid) != groups.begin() + n;
}

// Gives fd the owner, group and mode of `like`. A copy (`strict` false)
// that cannot have the owner is still made, as k4's, with no set-id bits.
bool take_owner_and_mode(int fd, const struct stat& like, bool strict, std::string& reason) {
  mode_t mode = like.st_mode & 07777;
  if ((like.st_uid != ::geteuid() || like.st_gid != ::getegid()) &&
      ::fchown(fd, like.st_uid, like.st_gid) != 0) {
    if (strict) {
      reason = "cannot keep its owner: " + errno_text();
      return false;
    }
    mode &= 0777;
  }
  if (::fchmod(fd, mode) != 0) {
    reason = "cannot keep its mode: " + errno_text();
    return false;
  }
  return true;
}

void sync_folder(int dir) {
  // Makes the rename last; a folder that cannot be flushed (some file
  // systems refuse) still has it.
  ::fsync(dir);
}

// A file written in `dir` by way of a temporary one: made with `mode`,
// filled, given `keep`'s owner and mode (when given), flushed, then named
// by `name_it` (false with the reason in `why`). When anything fails the
// temporary file is taken away again and `reason` says why.
using Namer = std::function<bool(Fd& fd, std::string& temp, std::string& why)>;
bool write_by_temp(int dir, const std::string& folder, mode_t mode, const FileFiller& fill, const struct stat* keep,
                   bool strict, const Namer& name_it, std::string& reason) {
  std::string temp;
  Fd fd(create_temp(dir, temp, O_WRONLY, mode));
  if (!fd) {
    reason = "cannot make a file in " + folder + ": " + errno_text();
    return false;
  }
  std::string why;
  bool written = fill(fd.get(), why) && (!keep || take_owner_and_mode(fd.get(), *keep, strict, why));
  if (written && ::fsync(fd.get()) != 0) {
    why = errno_text();
    written = false;
  }
  if (written && name_it(fd, temp, why)) {
    sync_folder(dir);
    return true;
  }
  fd.close();
  if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
  reason = std::move(why);
  return false;
}

bool replace(int dir, const WriteTarget& target, const FileFiller& fill, const struct stat* keep,
             bool strict, std::string& reason) {
  const Namer rename_over = [&](Fd& fd, std::string& temp, std::string& why) {
    if (temp.empty() && !link_in(fd.get(), dir, temp)) return why = "cannot link the new file in: " + errno_text(), false;
    if (!fd.close() || ::renameat(dir, temp.c_str(), dir, target.name.c_str()) != 0) return why = errno_text(), false;
    return true;
  };
  return write_by_temp(dir, target.folder, 0666, fill, keep, strict, rename_over, reason);
}

bool copy_range(int from, int to, off_t size, std::string& reason) {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0; at < size;) {
    const ssize_t n = ::pread(from, buffer.data(),
                              static_cast<std::size_t>(std::min<off_t>(size - at, off_t(buffer.size()))), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? errno_text() : "the file shrank while it was copied";
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        reason = w < 0 ? errno_text() : std::strerror(ENOSPC);
        return false;
      }
      done += w;
    }
    at += n;
  }
  return true;
}

// The new content is made whole in a file with no name first (so a fill
// that fails touches nothing), space for it is reserved in the target, and
// only then is it copied over the old content.
bool write_in_place(int dir, const WriteTarget& target, const FileFiller& fill, const struct stat* like,
                    std::string& reason) {
  std::string temp;
  Fd staged(create_temp(dir, temp, O_RDWR, 0600));
  if (!staged) {
    reason = "cannot make a file in " + target.folder + ": " + errno_text();
    return false;
  }
  if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
  std::string why;
  if (!fill(staged.get(), why)) {
    reason = why;
    return false;
  }
  const off_t size = ::lseek(staged.get(), 0, SEEK_CUR);
  Fd fd(::openat(dir, target.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now {};
  if (!fd || ::fstat(fd.get(), &now) != 0) {
    reason = errno_text();
    return false;
  }
  if (now.st_dev != target.st.st_dev || now.st_ino != target.st.st_ino) {
    reason = "it was replaced while k4 wrote it";
    return false;
  }
  if (size > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    reason = errno_text();
    return false;
  }
  if (!copy_range(staged.get(), fd.get(), size, reason)) return false;
  if (::ftruncate(fd.get(), size) != 0) {
    reason = errno_text();
    return false;
  }
  if (like && !take_owner_and_mode(fd.get(), *like, false, reason)) return false;
  if (::fsync(fd.get()) != 0 || !fd.close()) {
    reason = errno_text();
    return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteTarget::in_place() const { return exists && (st.st_nlink > 1 || !can_give_owner(st)); }

bool find_target(const std::string& path, WriteTarget& target, std::string& reason) {
  target = WriteTarget{};
  if (path.empty()) {
    reason = std::strerror(ENOENT);
    return false;
  }
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        reason = errno_text();
        return false;
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      target.exists = true;
      target.st = st;
      break;
    }
    if (hops == 40) {
      reason = std::strerror(ELOOP);
      return false;
    }
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      reason = n < 0 ? errno_text() : "a link changed while k4 read it";
      return false;
    }
    const std::string to(link.data(), static_cast<std::size_t>(n));
    p = to[0] == '/' ? to : folder_of(p) + "/" + to;
  }
  const auto slash = p.rfind('/');
  target.path = p;
  target.folder = folder_of(p);
  target.name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (target.name.empty()) {
    reason = std::strerror(EISDIR);
    return false;
  }
  return true;
}

bool check_writable(const std::string& path, FileUse use, std::string& reason) {
  struct stat st {};
  if (use == FileUse::Dump && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    if (::access(path.c_str(), W_OK) == 0) return true;
    reason = errno_text();
    return false;
  }
  WriteTarget target;
  if (!find_target(path, target, reason)) return false;
  if (target.exists) {
    if (!S_ISREG(target.st.st_mode)) {
      reason = why_not_regular(target.st);
      return false;
    }
    if (::access(target.path.c_str(), W_OK) != 0) {
      reason = errno_text();
      return false;
    }
    if ((target.st.st_mode & 0222) == 0) {
      reason = "it is read-only";
      return false;
    }
  }
  Fd dir(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    reason = target.folder == "." ? errno_text() : target.folder + ": " + errno_text();
    return false;
  }
  // The one sure test of a folder: making a file in it (one with no name
  // where the file system can, else one removed at once).
  std::string temp;
  Fd probe(create_temp(dir.get(), temp, O_WRONLY, 0600));
  if (!probe) {
    reason = "cannot make a file in " + target.folder + ": " + errno_text();
    return false;
  }
  if (!temp.empty()) ::unlinkat(dir.get(), temp.c_str(), 0);
  return true;
}

bool write_file_safely(const std::string& path, const FileFiller& fill, std::string& reason,
                       const struct stat* like) {
  WriteTarget target;
  if (!find_target(path, target, reason)) return false;
  Fd dir(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    reason = target.folder + ": " + errno_text();
    return false;
  }
  return write_in_folder(dir.get(), target, fill, reason, like);
}

int open_folder(const std::string& folder, std::string& reason) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) reason = folder + ": " + errno_text();
  return dir;
}

bool look_in_folder(int dir, const std::string& folder, const std::string& name, WriteTarget& target,
                    std::string& reason) {
  target = WriteTarget{};
  target.folder = folder;
  target.name = name;
  target.path = folder == "/" ? "/" + name : folder + "/" + name;
  if (::fstatat(dir, name.c_str(), &target.st, AT_SYMLINK_NOFOLLOW) == 0) {
    target.exists = true;
    return true;
  }
  if (errno == ENOENT) return true;
  reason = errno_text();
  return false;
}

bool write_in_folder(int dir, const WriteTarget& target, const FileFiller& fill, std::string& reason,
                     const struct stat* like) {
  if (target.exists && S_ISLNK(target.st.st_mode)) {
    reason = "a symbolic link was put in its place; k4 does not follow it";
    return false;
  }
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    reason = why_not_regular(target.st);
    return false;
  }
  if (target.in_place()) return write_in_place(dir, target, fill, like, reason);
  if (like) return replace(dir, target, fill, like, false, reason);
  return replace(dir, target, fill, target.exists ? &target.st : nullptr, true, reason);
}

bool replace_in_folder(int dir, const WriteTarget& target, const FileFiller& fill, std::string& reason,
                       const struct stat& like) {
  return replace(dir, target, fill, &like, false, reason);
}

namespace {

// Gives the written file fd (named `temp` in dir, or unnamed when temp is
// empty) the name `name`, unless something has that name already (EEXIST).
bool link_new_name(int fd, int dir, const std::string& temp, const std::string& name) {
  if (temp.empty()) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    return errno == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
  }
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) return false;
  ::unlinkat(dir, temp.c_str(), 0);
  return true;
}

}  // namespace

bool write_new_in_folder(int dir, const std::string& folder, const NameFor& name_for, const FileFiller& fill,
                         std::string& taken, std::string& reason, const struct stat* like) {
  const Namer first_free = [&](Fd& fd, std::string& temp, std::string& why) {
    for (int i = 0; i < kNewNameTries; ++i) {
      const std::string name = name_for(i);
      if (link_new_name(fd.get(), dir, temp, name)) {
        if (!fd.close()) return why = errno_text(), false;
        temp.clear();  // it has its name now
        taken = name;
        return true;
      }
      if (errno != EEXIST) return why = "cannot name it " + name + ": " + errno_text(), false;
    }
    return why = "no free name for it in " + folder, false;
  };
  return write_by_temp(dir, folder, 0600, fill, like, false, first_free, reason);
}

FileFiller copy_of(int from_fd) {
  return [from_fd](int fd, std::string& why) {
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(from_fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = errno_text();
        return false;
      }
      if (n == 0) return true;
      if (!write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        why = errno_text();
        return false;
      }
      at += n;
    }
  };
}


bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_file_safely(const std::string& path, std::string_view bytes, std::string& reason) {
  return write_file_safely(
      path,
      [bytes](int fd, std::string& why) {
        if (write_all(fd, bytes)) return true;
        why = errno_text();
        return false;
      },
      reason);
}

bool copy_file_safely(const std::string& from, const std::string& to, std::string& reason) {
  Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!source || ::fstat(source.get(), &st) != 0) {
    reason = from + ": " + errno_text();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = from + ": " + why_not_regular(st);
    return false;
  }
  return write_file_safely(
      to,
      [&](int fd, std::string& why) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
          const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            why = from + ": " + errno_text();
            return false;
          }
          if (n == 0) return true;
          if (!write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            why = errno_text();
            return false;
          }
        }
      },
      reason, &st);
}

bool write_dump(const std::string& path, std::string_view bytes, std::string& reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // Nothing to keep safe in a FIFO or a device: it is written straight.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      reason = errno_text();
      return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (!write_all(fd.get(), bytes) || !fd.close()) {
      reason = errno_text();
      return false;
    }
    return true;
  }
  return write_file_safely(path, bytes, reason);
}

}  // namespace k4
