// The store kept in a program file, the way safe_file writes: the driver
// says when, this says how, what the screen says meanwhile, and what to
// tell the user at exit.
//
// The file is found once, at the start (its links followed then), and its
// folder opened once: every later look and write goes through that folder
// with no-follow, so a link or a folder put in its place later is never
// followed. One k4 at a time keeps a file (FileLock). What k4 cannot write
// to the file goes to a rescue file (RescueFile), never nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/driver/driver.h"
#include "platforms/driver/program_file.h"
#include "platforms/host/file_lock.h"
#include "platforms/host/file_system.h"
#include "platforms/host/rescue_file.h"
#include "platforms/host/safe_file.h"

namespace k4 {

class ProgramKeeper : public StoreKeeper {
 public:
  // Checks at start that path can be kept (check_writable), takes its lock
  // and clears the temporary files a killed k4 left in its folder (one
  // newer than the file is kept as a rescue file). Nothing and the reason
  // when it cannot; `holder` is then the process id of another k4 that
  // keeps the file, or 0. `loaded` is FILE's report when FILE is read in
  // this run, else null. Every file is looked at and written in fs.
  static std::unique_ptr<ProgramKeeper> open(const std::string& path, std::shared_ptr<const LoadReport> loaded,
                                             std::string& reason, long& holder,
                                             FileSystem& fs = FileSystem::host());
  // For FILE loaded without --edit: nothing is written to FILE; what the
  // user changed goes to a rescue file. With no FILE (`loaded` null), the
  // keeper of a rescue file named "k4" for an ending the user did not
  // choose (Options::rescuer).
  static std::unique_ptr<ProgramKeeper> rescue_only(std::shared_ptr<const LoadReport> loaded,
                                                    FileSystem& fs = FileSystem::host());
  ~ProgramKeeper() override;  // lets go of the lock (its file is removed)

  // Writes the store unless it never held a line or the file already holds
  // it. Before the first write of a run that would replace content k4 did
  // not read whole and faithfully (not loaded, lost lines, lines the save
  // changes, read as code page 437, changed by another program), or that
  // is written in place, the old content is kept as PATH~. Before each
  // later write, content another program put there is kept as PATH~N.
  // A write that would empty the file or lose most of its lines (`new`)
  // keeps its program first: as PATH~ when that holds nothing else, else
  // as PATH~N; said once, on the screen and at exit.
  bool keep(const ProgramStore& store) override;
  void not_kept(std::string_view why) override;
  bool rescue(const ProgramStore& store, RescueWhy why) override;
  bool keeps_file() const override { return !path_.empty(); }
  void ended(std::string_view how) override { ended_ = how; }
  Notice notice() const override;

  // Lines for standard error at start: temporary files found.
  const std::string& start_messages() const { return start_messages_; }
  // Lines for standard error at exit: the backups, the last failure, the
  // rescue file.
  std::string messages() const;
  const std::string& path() const { return path_; }
  // PATH~ when this run kept the old content there, else empty.
  const std::string& backup() const { return backup_; }

 private:
  ProgramKeeper(FileSystem& fs, std::string path, std::shared_ptr<const LoadReport> loaded);
  // Why the old content must be kept before it is replaced, or empty.
  std::string backup_reason(const WriteTarget& target, std::uint64_t hash) const;
  bool failed(std::string reason);
  bool keep_backup(int fd, const struct stat& st, bool damaged, std::string& reason);
  bool keep_outside_version(int fd, const struct stat& st, std::string& reason);
  bool keep_before_loss(int fd, const struct stat& st, std::uint64_t hash, off_t size, std::string& reason);
  void clear_leftovers();
  std::string shown_name() const;

  FileSystem& fs_;
  std::string path_;  // as given; empty for rescue_only
  std::shared_ptr<const LoadReport> loaded_;
  WriteTarget target_;  // found once: the folder and the name in it
  int dir_ = -1;
  std::unique_ptr<FileLock> lock_;
  bool known_ = false;  // the file held what k4 wrote or found there last:
  std::uint64_t last_hash_ = 0;
  off_t last_size_ = 0;
  std::string backup_;
  std::string backup_why_;
  std::vector<std::string> outside_;  // PATH~N kept this run
  std::string failure_;               // the reason the last keep failed, or empty
  std::string not_kept_;
  bool recovered_ = false;      // the last keep succeeded after one that failed
  bool fresh_outside_ = false;  // the last keep kept an outside version
  std::vector<std::string> before_loss_;  // PATH~ or PATH~N kept before a save lost most of PATH
  bool fresh_loss_ = false;               // the last keep kept one
  bool read_only_ = false;      // the file was made read-only: saves stopped
  RescueFile rescue_;
  RescueWhy rescue_why_ = RescueWhy::Failed;
  std::string rescue_failure_;
  std::string unkept_text_;  // the program, when it could be kept nowhere
  std::string ended_;        // how k4 was ended, when its user did not choose it
  std::string start_messages_;
};

}  // namespace k4
