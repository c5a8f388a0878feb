#include "platforms/common/program_keeper.h"

#include <sys/stat.h>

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
  if (written_) return now == last_identity_ ? "" : "another program changed it";
  if (!loaded_ || !loaded_->complete() || !loaded_->identity().same_file(now)) return "k4 did not load it";
  if (!(loaded_->identity() == now)) return "it changed after k4 loaded it";
  if (loaded_->any_lost()) return "loading it lost some of it";
  if (loaded_->any_rewritten()) return "it held lines that do not come back as they stood";
  if (target.in_place()) return "it has other links, so it is written in place";
  return "";
}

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
  if (written_ && target.exists && text == last_text_ && FileIdentity::of(target.st) == last_identity_) {
    failure_.clear();
    return true;
  }
  if (backup_.empty() && target.exists && target.st.st_size > 0) {
    std::string why = backup_reason(target);
    if (!why.empty()) {
      const std::string backup = target.path + "~";
      if (!copy_file_safely(target.path, backup, reason))
        return failed("cannot keep its old content as " + backup + " first: " + reason);
      backup_ = backup;
      backup_why_ = std::move(why);
    }
  }
  if (!write_file_safely(path_, text, reason)) return failed(reason);
  struct stat st {};
  last_identity_ = ::stat(target.path.c_str(), &st) == 0 ? FileIdentity::of(st) : FileIdentity{};
  last_text_ = std::move(text);
  written_ = true;
  failure_.clear();
  return true;
}

std::string ProgramKeeper::messages() const {
  std::string out;
  if (!backup_.empty())
    out += "k4: the old content of " + path_ + " is kept in " + backup_ + " (" + backup_why_ + ")\n";
  if (!failure_.empty()) out += "k4: cannot save to " + path_ + ": " + failure_ + "\n";
  return out;
}

}  // namespace k4
