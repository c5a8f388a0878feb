// The keyboard of the machine: key texts, the type-ahead queue, the start-up
// pause, and the reading of redirected input.
//
// Platforms turn what their keyboard reports into Keys and push them; the
// line editor takes them out with poll_key, which never waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace k4 {

// A key text: empty (no key), one character (code 0-255), or code 0
// followed by an extended code for a key that produces no character.
class Key {
 public:
  Key() = default;
  static Key character(std::uint8_t code) { return Key(code, 0, 1); }
  static Key extended(std::uint8_t code) { return Key(0, code, 2); }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), size_};
  }
  bool is_character(std::uint8_t code) const { return size_ == 1 && bytes_[0] == code; }
  friend bool operator==(const Key&, const Key&) = default;

 private:
  Key(std::uint8_t first, std::uint8_t second, std::uint8_t size)
      : bytes_{first, second}, size_(size) {}
  std::array<std::uint8_t, 2> bytes_{};
  std::uint8_t size_ = 0;
};

inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kBackspace = 8;

// The extended codes that keys without a character deliver: 3, 15, 16-25,
// 30-38, 44-50, 59-68, 71-73, 75, 77 and 79-140. Every other such key is
// discarded.
bool is_delivered_extended(std::uint8_t code);

// Type-ahead: keys wait here in the order they were pressed. Fixed storage;
// a key pushed while it is full is refused, so a caller that must not lose
// keys checks room() first.
class KeyQueue {
 public:
  static constexpr std::size_t kCapacity = 8192;

  bool push(Key key);
  // The oldest key, or an empty Key when none is waiting. Never waits.
  Key poll_key();
  // Takes away the `n` oldest keys (all, when fewer wait).
  void drop(std::size_t n);
  std::size_t size() const { return count_; }
  std::size_t room() const { return kCapacity - count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<Key, kCapacity> keys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// The pause: counts ticks of the 18.2 Hz clock, ends early when a key goes
// down. Keys already queued when it starts do not end it.
class Pause {
 public:
  // 1 <= seconds < 131072 limits the pause to 18.2 x seconds ticks, rounded;
  // any other value waits for a key only.
  void start(std::int32_t seconds);
  void tick();
  void key_down() { active_ = false; }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool limited_ = false;
  std::int64_t ticks_left_ = 0;
};

// Bytes of redirected standard input as keys. A CR is Enter; an LF is Enter
// too unless it directly follows a CR, when it is dropped; every other byte
// is the key of that character.
class RedirectedInput {
 public:
  std::optional<Key> feed(std::uint8_t byte);

 private:
  bool after_cr_ = false;
};

}  // namespace k4
