// The stored program: one text per line number 0-6500. An empty slot is a
// line that does not exist.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace k4 {

class ProgramStore {
 public:
  static constexpr int kSlots = 6501;  // line numbers 0 to 6500
  static constexpr int kRunEnd = 6500;  // a run stops when it reaches this slot

  // Slot n's text; n must be 0-6500.
  const std::string& slot(int n) const { return slots_[n]; }
  void set(int n, std::string_view text) {
    slots_[n].assign(text);
    ever_held_lines_ = ever_held_lines_ || !text.empty();
    ++version_;
  }
  void clear(int n) {
    slots_[n].clear();
    ++version_;
  }
  void clear_all();
  int line_count() const;
  // Some line was stored at some time (so an empty store now was emptied).
  bool ever_held_lines() const { return ever_held_lines_; }
  // Changes with every change of a slot (a saver compares it).
  std::uint64_t version() const { return version_; }

 private:
  std::array<std::string, kSlots> slots_;
  bool ever_held_lines_ = false;
  std::uint64_t version_ = 0;
};

}  // namespace k4
