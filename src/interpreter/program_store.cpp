#include "interpreter/program_store.h"

namespace k4 {

void ProgramStore::set(int n, std::string_view text) {
  slots_[n].assign(text);
  statements_[n] = decode_statement(text);
  ever_held_lines_ = ever_held_lines_ || !text.empty();
  ++version_;
}

void ProgramStore::clear(int n) {
  slots_[n].clear();
  statements_[n] = Statement{};
  ++version_;
}

void ProgramStore::clear_all() {
  for (auto& s : slots_) s.clear();
  statements_.fill(Statement{});
  ++version_;
}

int ProgramStore::line_count() const {
  int n = 0;
  for (const auto& s : slots_) n += !s.empty();
  return n;
}

}  // namespace k4
