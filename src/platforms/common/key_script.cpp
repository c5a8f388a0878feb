/*
 * Draws keys from the stored bytes, passing over bytes that yield no key.
 */
#include "platforms/common/key_script.h"

namespace k4 {

std::optional<Key> TextKeySource::next() {
  while (next_ < bytes_.size())
    if (const auto key = line_ends_.feed(static_cast<std::uint8_t>(bytes_[next_++]))) return key;
  return std::nullopt;
}

}  // namespace k4
