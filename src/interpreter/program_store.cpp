#include "interpreter/program_store.h"

namespace k4 {

void ProgramStore::clear_all() {
  for (auto& s : slots_) s.clear();
  ++version_;
}

int ProgramStore::line_count() const {
  int n = 0;
  for (const auto& s : slots_) n += !s.empty();
  return n;
}

}  // namespace k4
