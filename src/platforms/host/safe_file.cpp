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

#include "platforms/driver/shown_name.h"

namespace k4 {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) fs_.close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false with errno set when the close reports an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || fs_.close(fd) == 0;
  }

 private:
  FileSystem& fs_;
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

constexpr char kTempPrefix[] = ".k4-tmp-";
constexpr int kTempLetters = 8;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool is_letter(char c) { return std::strchr(kLetters, c) != nullptr && c != '\0'; }

// A temporary file's name (temp_file_name()), short, so that a target name
// of any length leaves room for it.
std::string temp_name() {
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::string name = kTempPrefix + std::to_string(static_cast<long>(::getpid())) + "-";
  for (int i = 0; i < kTempLetters; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

constexpr int kTempTries = 100;

// A new file in dir under a temporary name (set in `name`); -1 with errno.
int create_named_temp(FileSystem& fs, int dir, std::string& name, int flags, mode_t mode) {
  for (int i = 0; i < kTempTries; ++i) {
    name = temp_name();
    const int fd = fs.open_at(dir, name, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A file in dir with no name, or (where the file system cannot make one,
// or it could not be linked in) with a temporary name, set in `name`; -1
// with errno.
int create_temp(FileSystem& fs, int dir, std::string& name, int flags, mode_t mode) {
  name.clear();
  const int fd = fs.open_unnamed(dir, flags, mode);
  if (fd >= 0 || !unnamed_files_unsupported(errno)) return fd;
  return create_named_temp(fs, dir, name, flags, mode);
}

// Gives the unnamed file fd a temporary name in dir.
bool link_in(FileSystem& fs, int fd, int dir, std::string& name) {
  for (int i = 0; i < kTempTries; ++i) {
    name = temp_name();
    if (fs.name_unnamed(fd, dir, name) == 0) return true;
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
bool take_owner_and_mode(FileSystem& fs, int fd, const struct stat& like, bool strict, std::string& reason) {
  mode_t mode = like.st_mode & 07777;
  if ((like.st_uid != ::geteuid() || like.st_gid != ::getegid()) &&
      fs.give_owner(fd, like.st_uid, like.st_gid) != 0) {
    if (strict) {
      reason = "cannot keep its owner: " + errno_text();
      return false;
    }
    mode &= 0777;
  }
  if (fs.set_mode(fd, mode) != 0) {
    reason = "cannot keep its mode: " + errno_text();
    return false;
  }
  return true;
}

void sync_folder(FileSystem& fs, int dir) {
  // Makes the rename last; a folder that cannot be flushed (some file
  // systems refuse) still has it.
  fs.flush(dir);
}

// A file written in `dir` by way of a temporary one: made with `mode`,
// filled, given `keep`'s owner and mode (when given), flushed, then named
// by `name_it` (false with the reason in `why`). When anything fails the
// temporary file is taken away again and `reason` says why.
using Namer = std::function<bool(Fd& fd, std::string& temp, std::string& why)>;
bool write_by_temp(FileSystem& fs, int dir, const std::string& folder, mode_t mode, const FileFiller& fill,
                   const struct stat* keep, bool strict, const Namer& name_it, std::string& reason) {
  std::string temp;
  Fd fd(fs, create_temp(fs, dir, temp, O_WRONLY, mode));
  if (!fd) {
    reason = "cannot make a file in " + shown_name(folder) + ": " + errno_text();
    return false;
  }
  std::string why;
  bool written = fill(fs, fd.get(), why) && (!keep || take_owner_and_mode(fs, fd.get(), *keep, strict, why));
  if (written && fs.flush(fd.get()) != 0) {
    why = errno_text();
    written = false;
  }
  if (written && name_it(fd, temp, why)) {
    sync_folder(fs, dir);
    return true;
  }
  fd.close();
  if (!temp.empty()) fs.remove_at(dir, temp);
  reason = std::move(why);
  return false;
}

bool replace(FileSystem& fs, int dir, const WriteTarget& target, const FileFiller& fill, const struct stat* keep,
             bool strict, std::string& reason) {
  const Namer rename_over = [&](Fd& fd, std::string& temp, std::string& why) {
    if (temp.empty() && !link_in(fs, fd.get(), dir, temp))
      return why = "cannot link the new file in: " + errno_text(), false;
    if (!fd.close() || fs.rename_at(dir, temp, target.name) != 0) return why = errno_text(), false;
    return true;
  };
  return write_by_temp(fs, dir, target.folder, 0666, fill, keep, strict, rename_over, reason);
}

bool copy_range(FileSystem& fs, int from, int to, off_t size, std::string& reason) {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0; at < size;) {
    const ssize_t n = fs.read_at(from, buffer.data(),
                                 static_cast<std::size_t>(std::min<off_t>(size - at, off_t(buffer.size()))), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? errno_text() : "the file shrank while it was copied";
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = fs.write_at(to, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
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

// The new content is made whole first, in a file that gets the journal's
// name beside the target (journal_name()) once it is flushed: a fill that
// fails touches nothing, and a copy cut off in the middle (a crash, a
// kill) can be completed from the journal at the next start. Then space
// for it is reserved in the target, it is copied over the old content, and
// the journal goes. Where the journal cannot be named, the copy goes on
// from the file with no name.
bool write_in_place(FileSystem& fs, int dir, const WriteTarget& target, const FileFiller& fill,
                    const struct stat* like, std::string& reason) {
  std::string temp;
  Fd staged(fs, create_temp(fs, dir, temp, O_RDWR, 0600));
  if (!staged) {
    reason = "cannot make a file in " + shown_name(target.folder) + ": " + errno_text();
    return false;
  }
  struct Unname {
    FileSystem& fs;
    int dir;
    const std::string& name;
    ~Unname() {
      if (!name.empty()) fs.remove_at(dir, name);
    }
  } unname{fs, dir, temp};
  std::string why;
  if (!fill(fs, staged.get(), why)) {
    reason = why;
    return false;
  }
  const off_t size = fs.position(staged.get());
  const std::string journal = journal_name(target.name);
  std::string journaled;  // the journal's name while it stands
  const Unname unjournal{fs, dir, journaled};
  if (fs.flush(staged.get()) == 0 && (!temp.empty() || link_in(fs, staged.get(), dir, temp)) &&
      fs.rename_at(dir, temp, journal) == 0) {
    temp.clear();
    journaled = journal;
    sync_folder(fs, dir);
  }
  Fd fd(fs, fs.open_at(dir, target.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now {};
  if (!fd || fs.stat(fd.get(), now) != 0) {
    reason = errno_text();
    return false;
  }
  if (now.st_dev != target.st.st_dev || now.st_ino != target.st.st_ino) {
    reason = "it was replaced while k4 wrote it";
    return false;
  }
  if (size > 0 && fs.reserve(fd.get(), size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    reason = errno_text();
    return false;
  }
  // From here on the target may be part old, part new until the copy is
  // done: the journal stays, for the next try or the next start.
  std::string keep_journal = journaled;
  journaled.clear();
  const auto fail = [&](std::string text) {
    reason = std::move(text);
    return false;
  };
  if (!copy_range(fs, staged.get(), fd.get(), size, reason)) return false;
  if (fs.truncate(fd.get(), size) != 0) return fail(errno_text());
  if (like && !take_owner_and_mode(fs, fd.get(), *like, false, reason)) return false;
  if (fs.flush(fd.get()) != 0 || !fd.close()) return fail(errno_text());
  if (!keep_journal.empty()) {
    fs.remove_at(dir, keep_journal);
    sync_folder(fs, dir);
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string journal_name(const std::string& name) {
  // A name near the length limit gets a short one of its own.
  if (name.size() <= 200) return "." + name + ".k4-new";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(content_hash(name)));
  return std::string(".k4-new-") + hex;
}

long temp_file_owner(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return 0;
  name.remove_prefix(sizeof kTempPrefix - 1);
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name[0] == '0') return 0;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  const std::string_view letters = name.substr(dash + 1);
  if (letters.size() != kTempLetters || !std::all_of(letters.begin(), letters.end(), is_letter)) return 0;
  return pid;
}

bool WriteTarget::in_place() const { return exists && (st.st_nlink > 1 || !can_give_owner(st)); }

bool may_follow_link(FileSystem& fs, const std::string& link, const struct stat& st, std::string& reason) {
  if (st.st_uid == ::geteuid()) return true;
  struct stat folder {};
  if (fs.stat(folder_of(link), folder) != 0) {
    reason = errno_text();
    return false;
  }
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared || st.st_uid == folder.st_uid) return true;
  reason = "it is a symbolic link of another user in a folder all may write in (" + shown_name(link) +
           "), which k4 does not follow";
  return false;
}

namespace {

// Every link among the folders on the way to `folder` (as it is opened)
// may be followed.
bool may_follow_folders(FileSystem& fs, const std::string& folder, std::string& reason) {
  for (std::size_t end = folder.find('/', 1); ; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    struct stat st {};
    if (fs.stat_link(part, st) == 0 && S_ISLNK(st.st_mode) && !may_follow_link(fs, part, st, reason)) return false;
    if (end == std::string::npos) return true;
  }
}

}  // namespace

bool link_refused(FileSystem& fs, const std::string& path, std::string& reason) {
  WriteTarget target;
  return !find_target(fs, path, target, reason) && target.refused_link;
}

bool find_target(FileSystem& fs, const std::string& path, WriteTarget& target, std::string& reason) {
  target = WriteTarget{};
  if (path.empty()) {
    reason = std::strerror(ENOENT);
    return false;
  }
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (fs.stat_link(p, st) != 0) {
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
    if (!may_follow_link(fs, p, st, reason)) {
      target.refused_link = true;
      return false;
    }
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = fs.read_link(p, link.data(), link.size());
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
  if (!may_follow_folders(fs, target.folder, reason)) {
    target.refused_link = true;
    return false;
  }
  target.name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (target.name.empty()) {
    reason = std::strerror(EISDIR);
    return false;
  }
  return true;
}

bool check_writable(FileSystem& fs, const std::string& path, FileUse use, std::string& reason) {
  if (link_refused(fs, path, reason)) return false;
  struct stat st {};
  if (use == FileUse::Dump && fs.stat(path, st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (fs.access(path, W_OK) == 0) return true;
    reason = errno_text();
    return false;
  }
  WriteTarget target;
  if (!find_target(fs, path, target, reason)) return false;
  if (target.exists) {
    if (!S_ISREG(target.st.st_mode)) {
      reason = why_not_regular(target.st);
      return false;
    }
    if (fs.access(target.path, W_OK) != 0) {
      reason = errno_text();
      return false;
    }
    if ((target.st.st_mode & 0222) == 0) {
      reason = "it is read-only";
      return false;
    }
  }
  Fd dir(fs, fs.open(target.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    reason = target.folder == "." ? errno_text() : shown_name(target.folder) + ": " + errno_text();
    return false;
  }
  // The one sure test of a folder: making a file in it (one with no name
  // where the file system can, else one removed at once).
  std::string temp;
  Fd probe(fs, create_temp(fs, dir.get(), temp, O_WRONLY, 0600));
  if (!probe) {
    reason = "cannot make a file in " + shown_name(target.folder) + ": " + errno_text();
    return false;
  }
  if (!temp.empty()) fs.remove_at(dir.get(), temp);
  return true;
}

bool write_file_safely(FileSystem& fs, const std::string& path, const FileFiller& fill, std::string& reason,
                       const struct stat* like) {
  WriteTarget target;
  if (!find_target(fs, path, target, reason)) return false;
  Fd dir(fs, fs.open(target.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    reason = shown_name(target.folder) + ": " + errno_text();
    return false;
  }
  return write_in_folder(fs, dir.get(), target, fill, reason, like);
}

int open_folder(FileSystem& fs, const std::string& folder, std::string& reason) {
  const int dir = fs.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) reason = shown_name(folder) + ": " + errno_text();
  return dir;
}

bool look_in_folder(FileSystem& fs, int dir, const std::string& folder, const std::string& name,
                    WriteTarget& target, std::string& reason) {
  target = WriteTarget{};
  target.folder = folder;
  target.name = name;
  target.path = folder == "/" ? "/" + name : folder + "/" + name;
  if (fs.stat_at(dir, name, target.st) == 0) {
    target.exists = true;
    return true;
  }
  if (errno == ENOENT) return true;
  reason = errno_text();
  return false;
}

bool write_in_folder(FileSystem& fs, int dir, const WriteTarget& target, const FileFiller& fill,
                     std::string& reason, const struct stat* like) {
  if (target.exists && S_ISLNK(target.st.st_mode)) {
    reason = "a symbolic link was put in its place; k4 does not follow it";
    return false;
  }
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    reason = why_not_regular(target.st);
    return false;
  }
  if (target.in_place()) return write_in_place(fs, dir, target, fill, like, reason);
  if (like) return replace(fs, dir, target, fill, like, false, reason);
  return replace(fs, dir, target, fill, target.exists ? &target.st : nullptr, true, reason);
}

bool replace_in_folder(FileSystem& fs, int dir, const WriteTarget& target, const FileFiller& fill,
                       std::string& reason, const struct stat& like) {
  return replace(fs, dir, target, fill, &like, false, reason);
}

namespace {

// Gives the written file fd (named `temp` in dir, or unnamed when temp is
// empty) the name `name`, unless something has that name already (EEXIST).
bool link_new_name(FileSystem& fs, int fd, int dir, const std::string& temp, const std::string& name) {
  if (temp.empty()) return fs.name_unnamed(fd, dir, name) == 0;
  if (fs.rename_new(dir, temp, name) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (fs.link_at(dir, temp, name) != 0) return false;
  fs.remove_at(dir, temp);
  return true;
}

}  // namespace

bool write_new_in_folder(FileSystem& fs, int dir, const std::string& folder, const NameFor& name_for,
                         const FileFiller& fill, std::string& taken, std::string& reason, const struct stat* like) {
  const Namer first_free = [&](Fd& fd, std::string& temp, std::string& why) {
    for (int i = 0; i < kNewNameTries; ++i) {
      const std::string name = name_for(i);
      if (link_new_name(fs, fd.get(), dir, temp, name)) {
        if (!fd.close()) return why = errno_text(), false;
        temp.clear();  // it has its name now
        taken = name;
        return true;
      }
      if (errno != EEXIST) return why = "cannot name it " + shown_name(name) + ": " + errno_text(), false;
    }
    return why = "no free name for it in " + shown_name(folder), false;
  };
  return write_by_temp(fs, dir, folder, 0600, fill, like, false, first_free, reason);
}

bool keep_numbered_copy(FileSystem& fs, int dir, const std::string& folder, const std::string& name, int from_fd,
                        const struct stat& like, std::string& kept, std::string& reason) {
  const std::string tilde = name + "~";
  std::string taken;
  if (!write_new_in_folder(
          fs, dir, folder, [&](int i) { return tilde + std::to_string(i + 1); }, copy_of(from_fd), taken, reason,
          &like))
    return false;
  kept = folder + "/" + taken;
  return true;
}

FileFiller copy_of(int from_fd) {
  return [from_fd](FileSystem& fs, int fd, std::string& why) {
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
      const ssize_t n = fs.read_at(from_fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = errno_text();
        return false;
      }
      if (n == 0) return true;
      if (!write_all(fs, fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        why = errno_text();
        return false;
      }
      at += n;
    }
  };
}

FileFiller bytes_of(std::string_view bytes) {
  return [bytes](FileSystem& fs, int fd, std::string& why) {
    if (write_all(fs, fd, bytes)) return true;
    why = errno_text();
    return false;
  };
}

bool write_all(FileSystem& fs, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = fs.write(fd, bytes.data(), bytes.size());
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

bool write_file_safely(FileSystem& fs, const std::string& path, std::string_view bytes, std::string& reason) {
  return write_file_safely(fs, path, bytes_of(bytes), reason);
}

// The two below work on the system's own files alone: a FIFO, a device
// and a descriptor's reads as they go have no stand-in.
bool copy_file_safely(const std::string& from, const std::string& to, std::string& reason) {
  FileSystem& fs = FileSystem::host();
  Fd source(fs, ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
      fs, to,
      [&](FileSystem& into, int fd, std::string& why) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
          const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            why = from + ": " + errno_text();
            return false;
          }
          if (n == 0) return true;
          if (!write_all(into, fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            why = errno_text();
            return false;
          }
        }
      },
      reason, &st);
}

bool write_dump(const std::string& path, std::string_view bytes, std::string& reason) {
  FileSystem& fs = FileSystem::host();
  if (link_refused(fs, path, reason)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // Nothing to keep safe in a FIFO or a device: it is written straight.
    Fd fd(fs, ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      reason = errno_text();
      return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (!write_all(fs, fd.get(), bytes) || !fd.close()) {
      reason = errno_text();
      return false;
    }
    return true;
  }
  return write_file_safely(fs, path, bytes, reason);
}

}  // namespace k4
