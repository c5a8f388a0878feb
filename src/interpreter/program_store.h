// The stored program: one text per line number 0-6500, each kept beside its
// decoded statement. An empty slot is a line that does not exist.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/statement.h"

namespace k4 {

class ProgramStore {
 public:
  static constexpr int kSlots = 6501;  // line numbers 0 to 6500
  static constexpr int kRunEnd = 6500;  // a run stops when it reaches this slot

  // Slot n's text; n must be 0-6500.
  const std::string& slot(int n) const { return slots_[n]; }
  // Slot n's statement, decoded from its text (None for an empty slot).
  const Statement& statement(int n) const { return statements_[n]; }
  // Slot n's box when its statement is a Bar ("plot", "hlin", "vlin"),
  // in a form four times smaller that a run of bars reads: each coordinate
  // held within +-kBarReach, which changes no box's pixels (the viewport's
  // origin and clipping lie well inside); left is kNotBar for any other
  // statement.
  struct Bar {
    std::int16_t left = kNotBar, top = 0, right = 0, bottom = 0;
  };
  static constexpr std::int16_t kNotBar = INT16_MIN;
  static constexpr int kBarReach = 16384;
  const Bar* bars() const { return bars_.data(); }
  // The first slot from `from` on, and before `last`, whose statement is
  // not None; `last` when there is none. 0 <= from <= last <= 6501.
  int next_statement(int from, int last) const;
  void set(int n, std::string_view text);
  void clear(int n);
  void clear_all();
  int line_count() const;
  // Some line was stored at some time (so an empty store now was emptied).
  bool ever_held_lines() const { return ever_held_lines_; }
  // Changes with every change of a slot (a saver compares it).
  std::uint64_t version() const { return version_; }

 private:
  std::array<std::string, kSlots> slots_;
  std::array<Statement, kSlots> statements_{};
  std::array<Bar, kSlots> bars_{};
  // Bit n % 64 of word n / 64 is set when slot n's statement is not None,
  // so a run passes over empty slots 64 at a time.
  std::array<std::uint64_t, (kSlots + 63) / 64> statement_bits_{};
  bool ever_held_lines_ = false;
  std::uint64_t version_ = 0;
};

// The slot a run's counter stands for when it is a whole number from 0 to
// 6499, or -1 for any other counter (NaN included).
inline int whole_slot(float counter) {
  if (!(counter >= 0 && counter < ProgramStore::kRunEnd)) return -1;
  const int slot = static_cast<int>(counter);
  return static_cast<float>(slot) == counter ? slot : -1;
}

}  // namespace k4
