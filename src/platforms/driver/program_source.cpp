/*
 * Turns program text held in memory into keys as they are pulled, feeding the reader only until at
 * least one key is queued.
 */
#include "platforms/driver/program_source.h"

namespace k4 {

ProgramTextSource::ProgramTextSource(std::string bytes, std::shared_ptr<LoadReport> report)
    : bytes_(std::move(bytes)),
      report_(report ? std::move(report) : std::make_shared<LoadReport>("")),
      reader_(*report_) {}

std::optional<Key> ProgramTextSource::next() {
  while (keys_.empty() && !finished_) {
    if (at_ < bytes_.size()) {
      at_ += reader_.read(std::string_view(bytes_).substr(at_), keys_);
    } else {
      // Ending may queue keys too: an unended last line gets its Enter here.
      reader_.end(keys_);
      finished_ = true;
    }
  }
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace k4
