/*
 * Queues bytes across a deque of strings: append fills the back piece, take reads the front one at
 * next_, and size_ counts what waits between them.
 */
#include "platforms/driver/typed_bytes.h"

#include <algorithm>

namespace k4 {

// Into the last piece's spare room, then into new pieces of kPiece bytes.
void TypedBytes::append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (pieces_.empty() || pieces_.back().size() == kPiece) pieces_.emplace_back().reserve(kPiece);
    std::string& back = pieces_.back();
    const std::size_t n = std::min(bytes.size(), kPiece - back.size());
    back.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

std::optional<std::uint8_t> TypedBytes::take() {
  if (size_ == 0) return std::nullopt;
  const auto byte = static_cast<std::uint8_t>(pieces_.front()[next_++]);
  --size_;
  // A piece is dropped once read through, even if part filled, so a nonzero size_ guarantees an
  // unread byte at next_.
  if (next_ == pieces_.front().size()) {
    pieces_.pop_front();
    next_ = 0;
  }
  return byte;
}

std::size_t TypedBytes::capacity() const {
  std::size_t held = 0;
  for (const std::string& piece : pieces_) held += piece.capacity();
  return held;
}

}  // namespace k4
