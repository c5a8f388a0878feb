/*
 * Keeps each slot's text, decoded statement, compact bar and statement bit in step: every change
 * writes all four and raises the version. Runs can then find and execute statements without
 * decoding text.
 */
#include "interpreter/program_store.h"

#include <algorithm>
#include <bit>

namespace k4 {

int ProgramStore::next_statement(int from, int last) const {
  if (from >= last) return last;
  int word = from / 64;
  // Clears the bits below `from` in its first word: from 65 drops bit 0 of word 1, so slot 64 is
  // not found again.
  std::uint64_t bits = statement_bits_[word] & (~std::uint64_t{0} << (from % 64));
  const int last_word = (last - 1) / 64;
  while (bits == 0) {
    if (++word > last_word) return last;
    bits = statement_bits_[word];
  }
  const int found = word * 64 + std::countr_zero(bits);
  return found < last ? found : last;
}

namespace {

// The clamp also keeps a real left edge from ever equalling kNotBar, which is -32768.
std::int16_t held(int v) {
  return static_cast<std::int16_t>(std::clamp(v, -ProgramStore::kBarReach, ProgramStore::kBarReach));
}

}  // namespace

void ProgramStore::set(int n, std::string_view text) {
  slots_[n].assign(text);
  statements_[n] = decode_statement(text);
  const PixelBox& box = statements_[n].box;
  bars_[n] = statements_[n].op == Op::Bar ? Bar{held(box.left), held(box.top), held(box.right), held(box.bottom)} : Bar{};
  const std::uint64_t bit = std::uint64_t{1} << (n % 64);
  if (statements_[n].op == Op::None) statement_bits_[n / 64] &= ~bit;
  else statement_bits_[n / 64] |= bit;
  // Clearing never resets this, so a store emptied later is still saved at exit.
  ever_held_lines_ = ever_held_lines_ || !text.empty();
  ++version_;
}

void ProgramStore::clear(int n) {
  slots_[n].clear();
  statements_[n] = Statement{};
  bars_[n] = Bar{};
  statement_bits_[n / 64] &= ~(std::uint64_t{1} << (n % 64));
  ++version_;
}

void ProgramStore::clear_all() {
  for (auto& s : slots_) s.clear();
  statements_.fill(Statement{});
  bars_.fill(Bar{});
  statement_bits_.fill(0);
  ++version_;
}

int ProgramStore::line_count() const {
  int n = 0;
  for (const auto& s : slots_) n += !s.empty();
  return n;
}

}  // namespace k4
