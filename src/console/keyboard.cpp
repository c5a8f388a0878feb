/*
 * Holds the keyboard logic that needs no platform: a ring buffer of waiting keys, a pause counted
 * down by clock ticks, and the folding of line ends in redirected input.
 */
#include "console/keyboard.h"

#include <algorithm>

namespace k4 {

bool is_delivered_extended(std::uint8_t code) {
  return code == 3 || code == 15 || (code >= 16 && code <= 25) || (code >= 30 && code <= 38) ||
         (code >= 44 && code <= 50) || (code >= 59 && code <= 68) || (code >= 71 && code <= 73) ||
         code == 75 || code == 77 || (code >= 79 && code <= 140);
}

bool KeyQueue::push(Key key) {
  if (key.empty() || count_ == kCapacity) return false;
  // The oldest key is at head_ and the next free slot count_ places on, wrapping at the end.
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

Key KeyQueue::poll_key() {
  if (count_ == 0) return Key();
  Key key = keys_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return key;
}

void KeyQueue::drop(std::size_t n) {
  n = std::min(n, count_);
  head_ = (head_ + n) % kCapacity;
  count_ -= n;
}

void Pause::start(std::int32_t seconds) {
  active_ = true;
  // For 3 seconds the limit is 54 + (3 + 2) / 5 = 55 ticks, for 54.6 exactly.
  limited_ = seconds >= 1 && seconds < 131072;
  // 18 ticks a second plus a fifth of a tick, to the nearest tick.
  ticks_left_ = limited_ ? 18 * std::int64_t(seconds) + (seconds + 2) / 5 : 0;
}

void Pause::tick() {
  if (active_ && limited_ && --ticks_left_ <= 0) active_ = false;
}

std::optional<Key> RedirectedInput::feed(std::uint8_t byte) {
  const bool after_cr = after_cr_;
  // Updated for every byte, so in CR LF LF only the first LF is dropped.
  after_cr_ = byte == 13;
  if (byte == 10) {
    if (after_cr) return std::nullopt;
    return Key::character(kEnter);
  }
  return Key::character(byte);
}

}  // namespace k4
