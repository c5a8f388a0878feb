/*
 * Finishes a save from the journal an earlier run left beside the file. The journal is opened
 * first, then differing old content is copied aside, then the journal's bytes are written over the
 * file. If any of this fails, the same bytes go to a rescue file instead. The journal is removed
 * only after one of the two writes succeeded, so its content always has a place on disk.
 */
#include "platforms/host/interrupted_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platforms/driver/shown_name.h"
#include "platforms/host/rescue_file.h"

namespace k4 {

namespace {

// The two descriptors hold the same bytes.
bool same_content(FileSystem& fs, int a, int b) {
  struct stat sa {}, sb {};
  if (fs.stat(a, sa) != 0 || fs.stat(b, sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> one(1 << 16), other(1 << 16);
  for (off_t at = 0; at < sa.st_size;) {
    const ssize_t n = fs.read_at(a, one.data(), one.size(), at);
    // The second read asks for exactly the n bytes the first one gave, so a short read there
    // counts as a difference.
    if (n <= 0 || fs.read_at(b, other.data(), static_cast<std::size_t>(n), at) != n ||
        std::memcmp(one.data(), other.data(), static_cast<std::size_t>(n)) != 0)
      return false;
    at += n;
  }
  return true;
}

}  // namespace

std::string complete_interrupted_save(FileSystem& fs, int dir, const WriteTarget& file, const std::string& path) {
  const std::string journal = journal_name(file.name);
  struct stat st {};
  if (fs.stat_at(dir, journal, st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    return "";
  const int fd = fs.open_at(dir, journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string said = "k4: " + shown_name(file.folder + "/" + journal) + " holds the save of " +
                           shown_name(path) + " that a k4 ended in the middle of; ";
  std::string out, reason;
  WriteTarget now;
  bool done = false;
  if (look_in_folder(fs, dir, file.folder, file.name, now, reason) && now.exists && S_ISREG(now.st.st_mode) &&
      (now.st.st_mode & 0222) != 0) {
    std::string kept;
    const int old = fs.open_at(dir, file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool ok = old >= 0;
    if (!ok) reason = std::strerror(errno);
    // When the old content can't be kept, ok turns false and the write below is skipped, so
    // nothing is overwritten without a copy.
    if (ok && !same_content(fs, old, fd))
      ok = keep_numbered_copy(fs, dir, file.folder, file.name, old, now.st, kept, reason);
    if (old >= 0) fs.close(old);
    done = ok && write_in_folder(fs, dir, now, copy_of(fd), reason);
    if (done)
      out = said + "the save is completed" +
            (kept.empty() ? std::string() : " (what " + shown_name(path) + " held is kept in " + shown_name(kept) + ")") +
            "\n";
  }
  // Also reached when the file is gone, not regular, or has no write permission bit set.
  if (!done) {
    RescueFile rescued(file.name, fs);
    std::string why;
    done = rescued.write(copy_of(fd), why);
    out = said + (done ? "it is kept in " + shown_name(rescued.path())
                       : "it is left where it is (" + (reason.empty() ? why : reason) + ")") +
          "\n";
  }
  fs.close(fd);
  if (done) fs.remove_at(dir, journal);
  return out;
}

}  // namespace k4
