#include "console/convert.h"
#include "interpreter/statements.h"

namespace k4 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void out_of_memory(Context& ctx) {
  ctx.screen.print_line("Out of memory");
  ctx.outcome.advance_rows(1);
}

// The slot a line number stands for, or -1 when it is above the store.
int slot_of(double line_number) {
  const float n = to_single(line_number);
  if (!(n <= ProgramStore::kRunEnd)) return -1;
  return static_cast<int>(to_whole(n));
}

}  // namespace

// The line number is the digits up to the first non-digit within the first
// six characters; that separator is dropped, the rest is the stored text.
void enter_line(Context& ctx, std::string_view command) {
  ctx.outcome.recognised = true;
  const std::size_t n = command.size();
  std::size_t separator = 0;
  for (std::size_t p = 1; p <= 6 && p <= n; ++p) {
    if (command[p - 1] == ' ' || !is_digit(command[p - 1])) {
      separator = p;
      break;
    }
    if (p == n) {  // digits only: delete the line
      const int slot = slot_of(numeric_value(command));
      if (slot < 0) return out_of_memory(ctx);
      ctx.store.clear(slot);
      return;
    }
  }
  if (separator == 0) return out_of_memory(ctx);
  const int slot = slot_of(numeric_value(left_part(command, separator)));
  if (slot < 0) return out_of_memory(ctx);
  ctx.store.set(slot, right_part(command, n - separator));
}

}  // namespace k4
