// A program file as the driver pulls it, read from the file system.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platforms/driver/driver.h"
#include "platforms/driver/program_file.h"

namespace k4 {

// FILE as the driver pulls it: read as the machine takes its keys, never
// blocking (a FIFO that no one writes yet is waited on through wait_fd()).
class ProgramFileSource : public KeySource {
 public:
  // Opens path (never blocks); nothing, with the reason, when it cannot be
  // read. The report is filled in as the file is read.
  static std::unique_ptr<ProgramFileSource> open(const std::string& path, std::shared_ptr<LoadReport> report,
                                                 std::string& reason);
  ~ProgramFileSource() override;

  std::optional<Key> next() override;
  bool ended() const override { return done_ && keys_.empty(); }
  int wait_fd() const override { return done_ ? -1 : fd_; }

  // Bytes read in one call of next() at most, so that a line without end
  // (/dev/zero) does not hold the caller.
  static constexpr std::size_t kReadPerCall = 1 << 20;

 private:
  ProgramFileSource(int fd, bool fifo, std::shared_ptr<LoadReport> report);
  void fill();
  bool writer_gone() const;
  void end_of_file();

  int fd_;
  bool fifo_;
  bool done_ = false;
  std::shared_ptr<LoadReport> report_;
  ProgramReader reader_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::deque<Key> keys_;
};

// Reads a whole file (a dropped one); false with "PATH: reason" when it
// cannot.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error);

}  // namespace k4
