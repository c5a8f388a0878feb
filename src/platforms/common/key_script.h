// Bytes typed in as keys, the way redirected input is read: a CR is Enter,
// an LF is Enter unless it directly follows a CR, every other byte is the
// key of that character.
#pragma once

#include <string>

#include "platforms/common/driver.h"

namespace k4 {

class TextKeySource : public KeySource {
 public:
  explicit TextKeySource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<Key> next() override;
  bool ended() const override { return next_ == bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
  RedirectedInput line_ends_;
};

}  // namespace k4
