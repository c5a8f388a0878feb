#include "platforms/host/program_keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platforms/driver/program_format.h"
#include "platforms/driver/shown_name.h"
#include "platforms/host/interrupted_save.h"

namespace k4 {

namespace {

// A file bigger than this is not a program k4 wrote: it is not read whole.
constexpr off_t kMostHashed = off_t{64} << 20;

// The hash and size of what fd holds, and its lines with something on
// them; false when it cannot be read whole.
bool hash_of(FileSystem& fs, int fd, std::uint64_t& hash, off_t& size, std::size_t* lines = nullptr) {
  hash = content_hash("");
  size = 0;
  std::size_t counted = 0;
  bool in_line = false;  // the line read holds more than blanks so far
  char buffer[65536];
  for (;;) {
    const ssize_t n = fs.read_at(fd, buffer, sizeof buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      if (lines) *lines = counted + (in_line ? 1 : 0);
      return true;
    }
    hash = content_hash(std::string_view(buffer, static_cast<std::size_t>(n)), hash);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n' || c == '\r') {
        counted += in_line ? 1 : 0;
        in_line = false;
      } else if (c != ' ' && c != '\t') {
        in_line = true;
      }
    }
    size += n;
    if (size > kMostHashed) return false;
  }
}

// Writing `kept` lines over a file of `held` loses most of them: the old
// program is kept one step back first.
bool loses_most(std::size_t held, std::size_t kept) { return held > 0 && kept * 2 < held; }

// A temporary file of safe_file's whose k4 has ended: it can be nobody
// else's (a process that is alive, another k4 in this folder, keeps its own).
bool is_left_temp(const std::string& name) {
  const long pid = temp_file_owner(name);
  return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The line after a program given on standard error.
constexpr const char* kProgramEnds = "k4: the program ends here";

// Nanoseconds count only within the same second: 6 s 100 ns is newer than 5 s 900 ns. Equal times
// are not newer, so a leftover as old as the file is removed, not rescued.
bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

// The rescue name is made from the members because the parameters are moved from by then. This
// needs path_ and loaded_ to stay declared before rescue_ in the class.
ProgramKeeper::ProgramKeeper(FileSystem& fs, std::string path, std::shared_ptr<const LoadReport> loaded)
    : fs_(fs),
      path_(std::move(path)),
      loaded_(std::move(loaded)),
      rescue_(!path_.empty() ? path_ : loaded_ ? loaded_->file() : std::string("k4"), fs) {}

// The lock was taken through dir_, so it is let go while that descriptor is still open. A
// rescue_only keeper has neither: its lock is null and dir_ is -1.
ProgramKeeper::~ProgramKeeper() {
  lock_.reset();
  if (dir_ >= 0) fs_.close(dir_);
}

std::unique_ptr<ProgramKeeper> ProgramKeeper::open(const std::string& path,
                                                   std::shared_ptr<const LoadReport> loaded,
                                                   std::string& reason, long& holder, FileSystem& fs) {
  holder = 0;
  if (!check_writable(fs, path, FileUse::Program, reason)) return nullptr;
  std::unique_ptr<ProgramKeeper> keeper(new ProgramKeeper(fs, path, std::move(loaded)));
  WriteTarget& target = keeper->target_;
  if (!find_target(fs, path, target, reason)) return nullptr;
  keeper->dir_ = open_folder(fs, target.folder, reason);
  if (keeper->dir_ < 0) return nullptr;
  keeper->lock_ = FileLock::take(fs, keeper->dir_, target.folder, target.name, holder, reason);
  if (!keeper->lock_) return nullptr;
  keeper->start_messages_ += complete_interrupted_save(fs, keeper->dir_, target, path);
  keeper->clear_leftovers();
  return keeper;
}

std::unique_ptr<ProgramKeeper> ProgramKeeper::rescue_only(std::shared_ptr<const LoadReport> loaded,
                                                          FileSystem& fs) {
  // The empty path makes keeps_file() false, so keep() returns true without touching a file and
  // the rescue file is named after the loaded one.
  return std::unique_ptr<ProgramKeeper>(new ProgramKeeper(fs, "", std::move(loaded)));
}

std::string ProgramKeeper::shown_name() const {
  return k4::shown_name(base_name(!path_.empty() ? path_ : loaded_ ? loaded_->file() : std::string("k4")));
}

// A temporary file of a k4 that was killed between writing it and renaming
// it: one newer than the file may hold a later program, and is kept.
void ProgramKeeper::clear_leftovers() {
  std::vector<std::string> names;
  if (fs_.list(dir_, names) != 0) return;
  struct stat file {};
  const bool file_there = fs_.stat_at(dir_, target_.name, file) == 0;
  std::vector<std::string> temps;
  for (const std::string& name : names)
    if (is_left_temp(name)) temps.push_back(name);
  for (const std::string& name : temps) {
    struct stat st {};
    if (fs_.stat_at(dir_, name, st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const std::string where = k4::shown_name(target_.folder + "/" + name);
    const std::string file_name = k4::shown_name(target_.name);
    if (st.st_size > 0 && (!file_there || newer(st.st_mtim, file.st_mtim))) {
      const int fd = fs_.open_at(dir_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      RescueFile kept(target_.name, fs_);
      std::string reason;
      const bool moved = kept.write(copy_of(fd), reason);
      fs_.close(fd);
      if (!moved) {
        start_messages_ += "k4: " + where + " was left by a k4 that ended while it saved " + file_name +
                           "; it is newer than " + file_name + " and left where it is (" + reason + ")\n";
        continue;
      }
      start_messages_ += "k4: " + where + " was left by a k4 that ended while it saved " + file_name +
                         "; it is newer than " + file_name + ", so it is kept in " + k4::shown_name(kept.path()) +
                         "\n";
    }
    fs_.remove_at(dir_, name);
  }
}

// The first reason that fits wins, and the hash is 0 when the file could not be read whole.
// Content that k4 knows skips the loading checks but still gets a reason when the write is in
// place.
std::string ProgramKeeper::backup_reason(const WriteTarget& target, std::uint64_t hash) const {
  const FileIdentity now = FileIdentity::of(target.st);
  if (known_) {
    // It holds what k4 wrote (an outside change is kept as PATH~N).
  } else if (loaded_ && !loaded_->complete() && loaded_->any_lost()) {
    return "loading it lost some of it";  // a read error
  } else if (!loaded_ || !loaded_->complete() || !loaded_->identity().same_file(now)) {
    return "k4 did not load it";
  } else if (!(loaded_->identity() == now) || loaded_->hash() != hash) {
    return "it changed after k4 loaded it";
  } else if (loaded_->any_lost()) {
    return "loading it lost some of it";
  } else if (loaded_->recoded_line() > 0) {
    return "it was read as code page 437 and is saved as UTF-8";
  } else if (loaded_->any_rewritten()) {
    return "it held lines that do not come back as they stood";
  }
  // Written in place, it would be damaged by a crash in the middle.
  if (target.in_place())
    return target.st.st_nlink > 1 ? "it has other links, so it is written in place"
                                  : "k4 cannot give a new file its owner, so it is written in place";
  return "";
}

// Returns false so that callers can return its result directly. The reason stays until a keep()
// succeeds, which takes from it that saving has recovered.
bool ProgramKeeper::failed(std::string reason) {
  failure_ = std::move(reason);
  recovered_ = false;
  return false;
}

// PATH~, replaced in one rename whatever stands there (a link is replaced,
// never followed); where that cannot be (a folder of that name), PATH~N.
// The copy of a file that loaded damaged never replaces a PATH~ (which may
// be the last good copy, as after a save cut off in the middle): it goes
// to PATH~N.
bool ProgramKeeper::keep_backup(int fd, const struct stat& st, bool damaged, std::string& reason) {
  const std::string name = target_.name + "~";
  WriteTarget backup;
  std::string why;
  if (look_in_folder(fs_, dir_, target_.folder, name, backup, why) && !(damaged && backup.exists) &&
      (!backup.exists || S_ISREG(backup.st.st_mode) || S_ISLNK(backup.st.st_mode)) &&
      replace_in_folder(fs_, dir_, backup, copy_of(fd), why, st)) {
    backup_ = backup.path;
    return true;
  }
  if (!keep_numbered_copy(fs_, dir_, target_.folder, target_.name, fd, st, backup_, reason)) {
    reason = "cannot keep its old content as " + k4::shown_name(target_.folder + "/" + name) + " first: " + reason;
    return false;
  }
  return true;
}

bool ProgramKeeper::keep_outside_version(int fd, const struct stat& st, std::string& reason) {
  std::string kept;
  if (!keep_numbered_copy(fs_, dir_, target_.folder, target_.name, fd, st, kept, reason)) {
    reason = "another program changed it, and its version cannot be kept: " + reason;
    return false;
  }
  outside_.push_back(std::move(kept));
  return true;
}

// The file's program before a save that empties it or loses most of its
// lines: to PATH~ when that holds nothing else (nothing, an empty file, the
// same program), else to the first free PATH~N.
bool ProgramKeeper::keep_before_loss(int fd, const struct stat& st, std::uint64_t hash, off_t size,
                                     std::string& reason) {
  const std::string name = target_.name + "~";
  WriteTarget backup;
  std::string why;
  bool free = false;
  if (look_in_folder(fs_, dir_, target_.folder, name, backup, why)) {
    free = !backup.exists;
    if (backup.exists && S_ISREG(backup.st.st_mode)) {
      const int old = fs_.open_at(dir_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      std::uint64_t old_hash = 0;
      off_t old_size = 0;
      if (old >= 0) {
        free = hash_of(fs_, old, old_hash, old_size) && (old_size == 0 || (old_size == size && old_hash == hash));
        fs_.close(old);
      }
    }
  }
  if (free && replace_in_folder(fs_, dir_, backup, copy_of(fd), why, st)) {
    before_loss_.push_back(backup.path);
    return true;
  }
  std::string kept;
  if (!keep_numbered_copy(fs_, dir_, target_.folder, target_.name, fd, st, kept, reason)) {
    reason = "the save would lose most of its lines, and its program cannot be kept first: " + reason;
    return false;
  }
  before_loss_.push_back(std::move(kept));
  return true;
}

bool ProgramKeeper::keep(const ProgramStore& store) {
  if (!keeps_file() || !store.ever_held_lines()) return true;  // nothing was ever stored: the file is left alone
  fresh_loss_ = false;
  const std::string text = program_text(store);
  const std::uint64_t text_hash = content_hash(text);
  WriteTarget target;
  std::string reason;
  if (!look_in_folder(fs_, dir_, target_.folder, target_.name, target, reason)) return failed(reason);
  if (target.exists && S_ISLNK(target.st.st_mode))
    return failed("a symbolic link was put in its place; k4 does not follow it");
  if (target.exists && !S_ISREG(target.st.st_mode)) return failed(why_not_regular(target.st));
  // A file made read-only while k4 runs is the user's no to further saves
  // (a rename would still replace it): they stop, and the program goes to
  // the rescue file instead.
  if (read_only_ || (target.exists && (target.st.st_mode & 0222) == 0)) {
    read_only_ = true;
    failure_.clear();
    return rescue(store, RescueWhy::Failed);
  }
  const std::size_t outside_before = outside_.size();
  if (target.exists) {
    const int fd = fs_.open_at(dir_, target_.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fs_.stat(fd, st) != 0) {
      const std::string why = std::strerror(errno);
      if (fd >= 0) fs_.close(fd);
      return failed(why);
    }
    std::uint64_t hash = 0;
    off_t size = 0;
    std::size_t lines = 0;
    const bool read = hash_of(fs_, fd, hash, size, &lines);
    if (read && size == static_cast<off_t>(text.size()) && hash == text_hash) {
      // Nothing to write: the file is left as it is (its time too).
      fs_.close(fd);
      known_ = true;
      last_hash_ = hash;
      last_size_ = size;
      fresh_outside_ = false;
      recovered_ = !failure_.empty();
      failure_.clear();
      return true;
    }
    bool ok = true;
    bool copied = false;  // the file's content is kept aside by this save
    if (known_ && (!read || hash != last_hash_ || size != last_size_)) {
      ok = copied = keep_outside_version(fd, st, reason);
    } else if (backup_.empty() && st.st_size > 0) {
      target.st = st;
      std::string why = backup_reason(target, read ? hash : 0);
      if (!why.empty()) {
        ok = copied = keep_backup(fd, st, loaded_ && loaded_->any_lost(), reason);
        if (ok) backup_why_ = std::move(why);
      }
    }
    if (ok && !copied && read && loses_most(lines, static_cast<std::size_t>(store.line_count()))) {
      ok = keep_before_loss(fd, st, hash, size, reason);
      fresh_loss_ = ok;
    }
    fs_.close(fd);
    if (!ok) return failed(reason);
  }
  if (!write_in_folder(fs_, dir_, target, bytes_of(text), reason)) return failed(reason);
  known_ = true;
  last_hash_ = text_hash;
  last_size_ = static_cast<off_t>(text.size());
  recovered_ = !failure_.empty() && outside_.size() == outside_before;
  failure_.clear();
  unkept_text_.clear();
  fresh_outside_ = outside_.size() > outside_before;
  return true;
}

void ProgramKeeper::not_kept(std::string_view why) {
  if (keeps_file()) not_kept_ = why;
}

bool ProgramKeeper::rescue(const ProgramStore& store, RescueWhy why) {
  if (!store.ever_held_lines()) return true;
  // Set before the write, as both notice() and messages() choose their wording by it.
  rescue_why_ = why;
  const std::string text = program_text(store);
  std::string reason;
  if (rescue_.write(text, reason)) {
    rescue_failure_.clear();
    unkept_text_.clear();
    return true;
  }
  rescue_failure_ = reason;
  // Held for messages(), which prints the whole program at exit unless a later keep() that writes,
  // or a later rescue, clears it.
  unkept_text_ = text;
  return false;
}

Notice ProgramKeeper::notice() const {
  const std::string name = shown_name();
  if (!failure_.empty()) return {"cannot save " + name + ": " + failure_ + "; k4 tries again", true};
  if (!rescue_failure_.empty()) return {"cannot keep the changes: " + rescue_failure_, true};
  if (read_only_) return {name + " was made read-only: changes go to a rescue file"};
  if (!rescue_.path().empty() && rescue_why_ == RescueWhy::NotKept)
    return {"changes go to a rescue file; --edit " + name + " saves to " + name};
  if (!rescue_.path().empty() && rescue_why_ == RescueWhy::Stopped)
    return {name + " is not written over: changes go to a rescue file"};
  if (fresh_loss_ && !before_loss_.empty())
    return {"the old program of " + name + " is kept as " + base_name(before_loss_.back())};
  if (fresh_outside_ && !outside_.empty())
    return {"another program changed " + name + ": its version is kept as " +
            k4::shown_name(base_name(outside_.back()))};
  if (recovered_) return {name + " is saved again"};
  if (!known_ && loaded_ && loaded_->recoded_line() > 0)
    return {name + " line " + std::to_string(loaded_->recoded_line()) + " is not UTF-8: read as code page 437"};
  return {};
}

std::string ProgramKeeper::messages() const {
  const auto shown = [](const std::string& name) { return k4::shown_name(name); };
  const std::string path = shown(path_);
  std::string out;
  if (!backup_.empty())
    out += "k4: the old content of " + path + " is kept in " + shown(backup_) + " (" + backup_why_ + ")\n";
  for (const std::string& kept : before_loss_)
    out += "k4: a save emptied " + path + " or lost most of its lines; its old program is kept in " + shown(kept) +
           "\n";
  for (const std::string& kept : outside_)
    out += "k4: another program changed " + path + " while k4 kept it; that version is kept in " + shown(kept) +
           "\n";
  if (!not_kept_.empty())
    out += "k4: " + path + " not saved: " + not_kept_ + "; it is as it was\n";
  else if (!failure_.empty())
    out += "k4: cannot save to " + path + ": " + failure_ + "\n";
  if (!rescue_.path().empty() && rescue_failure_.empty() && !rescue_.passed_over().empty())
    out += "k4: the rescue folder cannot take the program (" + rescue_.passed_over() + "); it goes to " +
           shown(temporary_folder()) + " instead\n";
  if (!rescue_.path().empty() && rescue_failure_.empty()) {
    const std::string file = shown(!path_.empty() ? path_ : loaded_ ? loaded_->file() : std::string());
    const std::string rescued = shown(rescue_.path());
    const std::string back = " (k4 --edit " + rescued + " brings it back)\n";
    switch (rescue_why_) {
      case RescueWhy::NotKept:
        out += "k4: the program differs from " + file + "; it is kept in " + rescued + " (k4 --edit " +
               file + " keeps it in " + file + ")\n";
        break;
      case RescueWhy::Stopped:
        out += "k4: typing " + (loaded_ ? shown(loaded_->file()) : file) + " in was stopped, so " + file +
               " is not written over; the program is kept in " + rescued + "\n";
        break;
      case RescueWhy::Ended:
        out += "k4: " + ended_ + "; the program is kept in " + rescued + back;
        break;
      case RescueWhy::Unfinished:
      case RescueWhy::Failed:
        if (read_only_)
          out += "k4: " + path + " was made read-only while k4 ran, so it is not written over; the program is kept in " +
                 rescued + "\n";
        else
          out += "k4: the program is kept in " + rescued + "\n";
        break;
    }
  } else if (!ended_.empty() && known_ && failure_.empty() && not_kept_.empty() && rescue_failure_.empty()) {
    out += "k4: " + ended_ + "; the program is kept in " + path + "\n";
  }
  if (!rescue_failure_.empty()) {
    // Whole or said to be cut (say()): its last line shows it is all there.
    out += "k4: cannot keep the program in a rescue file either (" + rescue_failure_ +
           "); here it is, up to the line \"" + kProgramEnds + "\":\n";
    out += unkept_text_;
    out += kProgramEnds;
    out += "\n";
  }
  return out;
}

}  // namespace k4
