/*
 * Keeps the store in a program file and copies the old content aside when replacing it could lose
 * something. keep() resolves the path to its target, returns early if the file already holds the
 * text, asks backup_reason whether a copy is due, and then writes. The text and identity of the
 * file it wrote or found already right are remembered, so a later keep can tell its own output
 * from a change by another program. Failures are stored, not printed; messages() words the last
 * one and the backup for the user.
 */
#include "platforms/common/program_keeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platforms/common/program_format.h"

namespace k4 {

std::unique_ptr<ProgramKeeper> ProgramKeeper::open(const std::string& path,
                                                   std::shared_ptr<const LoadReport> loaded,
                                                   std::string& reason) {
  if (!check_writable(path, FileUse::Program, reason)) return nullptr;
  return std::unique_ptr<ProgramKeeper>(new ProgramKeeper(path, std::move(loaded)));
}

std::string ProgramKeeper::backup_reason(const WriteTarget& target) const {
  const FileIdentity now = FileIdentity::of(target.st);
  // Once the file's state is known from this run, only the remembered identity counts and the load
  // report is no longer consulted. A case that finds no reason falls out of the chain to the
  // in-place test.
  if (known_) {
    if (!(now == last_identity_)) return "another program changed it";
  } else if (loaded_ && !loaded_->complete() && loaded_->any_lost()) {
    return "loading it lost some of it";  // a read error
  } else if (!loaded_ || !loaded_->complete() || !loaded_->identity().same_file(now)) {
    return "k4 did not load it";
  } else if (!(loaded_->identity() == now)) {
    return "it changed after k4 loaded it";
  } else if (loaded_->any_lost()) {
    return "loading it lost some of it";
  } else if (loaded_->any_rewritten()) {
    return "it held lines that do not come back as they stood";
  }
  // Written in place, it would be damaged by a crash in the middle.
  if (target.in_place())
    return target.st.st_nlink > 1 ? "it has other links, so it is written in place"
                                  : "k4 cannot give a new file its owner, so it is written in place";
  return "";
}

namespace {

// The file already holds exactly `text` (read only when the sizes agree and
// the file is small enough to be a program).
bool file_holds(const WriteTarget& target, const std::string& text) {
  if (!target.exists || target.st.st_size != static_cast<off_t>(text.size()) || text.size() > (8u << 20))
    return false;
  const int fd = ::open(target.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than expected, so a file that has grown since the stat is noticed: for 12 bytes
  // of text, a 13th byte read makes got differ.
  std::string bytes(text.size() + 1, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == text.size() && bytes.compare(0, got, text) == 0;
}

}  // namespace

bool ProgramKeeper::failed(std::string reason) {
  failure_ = std::move(reason);
  return false;
}

bool ProgramKeeper::keep(const ProgramStore& store) {
  if (!store.ever_held_lines()) return true;  // nothing was ever stored: the file is left alone
  std::string text = program_text(store);
  WriteTarget target;
  std::string reason;
  if (!find_target(path_, target, reason)) return failed(reason);
  if (target.exists && !S_ISREG(target.st.st_mode)) return failed(why_not_regular(target.st));
  const FileIdentity now = target.exists ? FileIdentity::of(target.st) : FileIdentity{};
  if (target.exists &&
      ((known_ && now == last_identity_ && text == last_text_) || file_holds(target, text))) {
    // Nothing to write: the file is left as it is (its time too).
    known_ = true;
    last_identity_ = now;
    last_text_ = std::move(text);
    failure_.clear();
    return true;
  }
  // At most one copy a run, so later saves do not overwrite the original content with k4's own. An
  // empty file has nothing to keep.
  if (backup_.empty() && target.exists && target.st.st_size > 0) {
    std::string why = backup_reason(target);
    if (!why.empty()) {
      const std::string backup = target.path + "~";
      if (!copy_file_safely(target.path, backup, reason))
        return failed("cannot keep its old content as " + backup + " first: " + reason);
      // Set only after the copy succeeded: a failed copy stops this save and is tried again at the
      // next.
      backup_ = backup;
      backup_why_ = std::move(why);
    }
  }
  if (!write_file_safely(path_, text, reason)) return failed(reason);
  struct stat st {};
  // Taken after the write, which may have put a new file at this name; with the old identity the
  // next save would see a foreign change.
  last_identity_ = ::stat(target.path.c_str(), &st) == 0 ? FileIdentity::of(st) : FileIdentity{};
  last_text_ = std::move(text);
  known_ = true;
  failure_.clear();
  return true;
}

// messages() recognises this prefix and words the line differently, so the two must match.
void ProgramKeeper::not_kept(std::string_view why) { failure_ = "not saved: " + std::string(why); }

std::string ProgramKeeper::messages() const {
  std::string out;
  if (!backup_.empty())
    out += "k4: the old content of " + path_ + " is kept in " + backup_ + " (" + backup_why_ + ")\n";
  if (failure_.starts_with("not saved: "))
    out += "k4: " + path_ + " " + failure_ + "; it is as it was\n";
  else if (!failure_.empty())
    out += "k4: cannot save to " + path_ + ": " + failure_ + "\n";
  return out;
}

}  // namespace k4
