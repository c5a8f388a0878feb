// The store kept in a program file, the way safe_file writes: the driver
// says when, this says how, and what to tell the user at exit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platforms/common/driver.h"
#include "platforms/common/program_source.h"
#include "platforms/common/safe_file.h"

namespace k4 {

class ProgramKeeper : public StoreKeeper {
 public:
  // Checks at start that path can be kept (check_writable); nothing and the
  // reason when it cannot. `loaded` is FILE's report when FILE is read in
  // this run, else null.
  static std::unique_ptr<ProgramKeeper> open(const std::string& path,
                                             std::shared_ptr<const LoadReport> loaded, std::string& reason);

  // Writes the store unless it never held a line or the file already holds
  // it. Before the first write of a run that would replace content k4 did
  // not read whole and faithfully (not loaded, lost lines, lines the save
  // changes, changed by another program), or that is written in place, the
  // old content is kept as PATH~ (next to the file links lead to).
  bool keep(const ProgramStore& store) override;
  // The driver did not keep the store (k4 ended before FILE was typed in).
  void not_kept(std::string_view why) override;

  // Lines for standard error at exit: the backup, the last failure.
  std::string messages() const;
  const std::string& path() const { return path_; }
  // PATH~ when this run kept the old content there, else empty.
  const std::string& backup() const { return backup_; }

 private:
  ProgramKeeper(std::string path, std::shared_ptr<const LoadReport> loaded)
      : path_(std::move(path)), loaded_(std::move(loaded)) {}
  // Why the old content must be kept before it is replaced, or empty.
  std::string backup_reason(const WriteTarget& target) const;
  bool failed(std::string reason);

  std::string path_;
  std::shared_ptr<const LoadReport> loaded_;
  bool known_ = false;     // the file held last_text_ when it stood as last_identity_
  std::string last_text_;  // what k4 wrote last (or found there already)
  FileIdentity last_identity_;
  std::string backup_;
  std::string backup_why_;
  std::string failure_;  // the reason the last keep failed, or empty
};

}  // namespace k4
