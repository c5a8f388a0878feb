// A program in memory as the driver pulls it.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platforms/driver/driver.h"
#include "platforms/driver/program_file.h"

namespace k4 {

// A program file already in memory (opened in the browser, dropped on the
// window), read as a file is read (host/program_file_source.h).
class ProgramTextSource : public KeySource {
 public:
  // `report`, if given, is filled in as the text is read.
  explicit ProgramTextSource(std::string bytes, std::shared_ptr<LoadReport> report = nullptr);

  std::optional<Key> next() override;
  bool ended() const override { return at_ == bytes_.size() && finished_ && keys_.empty(); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool finished_ = false;
  std::shared_ptr<LoadReport> report_;
  ProgramReader reader_;
  std::deque<Key> keys_;
};

}  // namespace k4
