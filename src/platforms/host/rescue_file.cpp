/*
 * Stores a run's rescue file in the first of two folders that takes it, and prints text to a
 * descriptor that may have a size limit. RescueFile::write tries the places in order: open_place
 * makes or opens the folder, then write_in takes a fresh name or rewrites the one already taken.
 * Each Place keeps its descriptor and name between writes, so a later write replaces the run's own
 * file there. say() stands apart, using system calls on a bare descriptor instead of FileSystem.
 */
#include "platforms/host/rescue_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platforms/driver/shown_name.h"

namespace k4 {

namespace {

// Makes each missing folder of `path` with mode 0700.
bool make_folders(FileSystem& fs, const std::string& path, std::string& reason) {
  // Starts at 1 so that a leading slash gives no empty part: "/a/b" makes "/a" at 2, then "/a/b"
  // at 4, the end.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    // EEXIST also covers a plain file of that name; the O_DIRECTORY open in open_place then fails.
    if (fs.make_folder(part, 0700) != 0 && errno != EEXIST) {
      reason = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string rescue_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/k4";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/k4";
  return "";
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "a/b/" gives "b"; "/" leaves nothing after its slash and becomes "k4".
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return name.empty() || name == "/" || name == "." || name == ".." ? "k4" : name;
}

std::string rescue_name(std::string_view base, std::time_t when, int attempt) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  // Room for the stamp and the count within a file name's 255 bytes.
  std::string name(base.substr(0, 200));
  name += '.';
  name += stamp;
  // Attempt 1 gives "-2", since the plain name counts as the first.
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name + ".k4";
}

std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

RescueFile::~RescueFile() {
  for (Place& place : places_)
    if (place.dir >= 0) fs_.close(place.dir);
}

// `own`: the rescue folder, made when missing and kept private; the
// temporary folder is taken as it is.
bool RescueFile::open_place(Place& place, bool own, std::string& reason) {
  if (place.dir >= 0) return true;
  place.folder = own ? rescue_folder() : temporary_folder();
  if (place.folder.empty()) {
    reason = "neither XDG_STATE_HOME nor HOME names a folder";
    return false;
  }
  if (own && !make_folders(fs_, place.folder, reason)) return false;
  // O_NOFOLLOW refuses a symbolic link as the last part of the rescue folder's path only; the
  // temporary folder may be one.
  place.dir = fs_.open(place.folder, O_RDONLY | O_DIRECTORY | (own ? O_NOFOLLOW : 0) | O_CLOEXEC);
  if (place.dir < 0) {
    reason = shown_name(place.folder) + ": " + std::strerror(errno);
    return false;
  }
  // k4's own folder: readable by its user alone, also when made by another.
  struct stat st {};
  if (own && fs_.stat(place.dir, st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077))
    fs_.set_mode(place.dir, 0700);
  return true;
}

bool RescueFile::write_in(Place& place, const FileFiller& fill, std::string& reason) {
  if (place.name.empty()) {
    // Read once, so every attempt at a free name carries the same stamp and differs only in its
    // count.
    const std::time_t now = std::time(nullptr);
    const std::string base = base_;
    return write_new_in_folder(
        fs_, place.dir, place.folder, [&](int attempt) { return rescue_name(base, now, attempt); }, fill,
        place.name, reason);
  }
  WriteTarget target;
  if (!look_in_folder(fs_, place.dir, place.folder, place.name, target, reason)) return false;
  struct stat mode {};
  // Passed as the file to be like, so a rewrite ends as 0600 under this user, whatever mode the
  // file there has now. If it was deleted, it is made again under the same name.
  mode.st_mode = S_IFREG | 0600;
  mode.st_uid = ::geteuid();
  mode.st_gid = ::getegid();
  return write_in_folder(fs_, place.dir, target, fill, reason, &mode);
}

bool RescueFile::write(const FileFiller& fill, std::string& reason) {
  std::string first_why;
  // Each write starts again at the rescue folder, so path_ can move back there once that folder
  // works.
  for (std::size_t i = 0; i < std::size(places_); ++i) {
    Place& place = places_[i];
    std::string why;
    if (open_place(place, i == 0, why) && write_in(place, fill, why)) {
      path_ = place.folder + "/" + place.name;
      passed_over_ = first_why;
      return true;
    }
    if (i == 0) first_why = why;
    reason = i == 0 ? "the rescue folder: " + why : reason + "; the temporary folder: " + why;
  }
  return false;
}

bool RescueFile::write(std::string_view bytes, std::string& reason) { return write(bytes_of(bytes), reason); }

namespace {

// Writes bytes whole; false with errno set. A descriptor that is not
// ready (a terminal left non-blocking) is waited for.
bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Waits without a time limit; an interrupted poll just leads to another write.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd ready = {fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // A write of 0 sets no errno, and callers read it for the reason.
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

// The bytes fd can still take under the limit on file sizes; SIZE_MAX
// when that does not bound it (no limit, not a regular file).
std::size_t room_under_limit(int fd) {
  struct stat st {};
  struct rlimit limit {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY)
    return SIZE_MAX;
  const int flags = ::fcntl(fd, F_GETFL);
  // Appending writes land at the end of the file whatever the offset, so its size counts as used.
  const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return SIZE_MAX;
  const auto used = static_cast<rlim_t>(at);
  return used >= limit.rlim_cur ? 0 : static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - used, SIZE_MAX));
}

std::string cut_note(std::size_t left, const char* why) {
  return "k4: cut here: the other " + std::to_string(left) + " bytes cannot be written (" + why + ")\n";
}

}  // namespace

bool say(int fd, std::string_view text) {
  const std::size_t room = room_under_limit(fd);
  if (text.size() <= room) {
    if (write_whole(fd, text)) return true;
    // Taken before the next write can change errno.
    const std::string why = std::strerror(errno);
    write_whole(fd, "\n" + cut_note(text.size(), why.c_str()));  // all it can still do
    return false;
  }
  // The whole lines that leave room for the note.
  const std::size_t note_size = cut_note(text.size(), "the limit on file sizes, ulimit -f").size();
  std::size_t cut = 0;
  if (room > note_size) {
    // With room 300 and a note of 90, the search starts at index 209, so at most 210 bytes of text
    // go before the note. No newline there means only the note is written.
    const std::size_t end = text.rfind('\n', room - note_size - 1);
    cut = end == std::string_view::npos ? 0 : end + 1;
  }
  if (write_whole(fd, text.substr(0, cut)))
    write_whole(fd, cut_note(text.size() - cut, "the limit on file sizes, ulimit -f"));
  return false;
}

}  // namespace k4
