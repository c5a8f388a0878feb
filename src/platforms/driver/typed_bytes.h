// Bytes waiting to be typed in, oldest first, held in pieces of kPiece
// bytes: adding at the back and taking from the front cost only the bytes
// they move, and what is held is the bytes waiting plus at most two pieces
// (the first one's bytes taken, the last one's room), however large or
// small the additions (a paste read from a terminal arrives a few
// kilobytes at a time, megabytes in all; a window's comes whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace k4 {

class TypedBytes {
 public:
  // Bytes a piece holds.
  static constexpr std::size_t kPiece = 1 << 14;

  void append(std::string_view bytes);
  // The oldest byte, taken; nothing when none waits.
  std::optional<std::uint8_t> take();
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes held for it, taken bytes and spare room included.
  std::size_t capacity() const;

 private:
  std::deque<std::string> pieces_;
  std::size_t next_ = 0;  // in pieces_.front()
  std::size_t size_ = 0;
};

}  // namespace k4
