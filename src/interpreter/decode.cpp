#include "console/convert.h"
#include "interpreter/program_store.h"
#include "interpreter/statement.h"

namespace k4 {

namespace {

// Block grid: block (x, y) is the box (6x, 4y)-(6x+6, 4y+4) in viewport
// coordinates, so neighbours share a pixel column or row.
constexpr double kBlockWidth = 6;
constexpr double kBlockHeight = 4;

// 1-based position of the first `c` at or after `from`, or size + 1.
std::size_t find_from(std::string_view s, char c, std::size_t from) {
  if (from > s.size()) return s.size() + 1;
  const std::size_t at = s.find(c, from - 1);
  return at == std::string_view::npos ? s.size() + 1 : at + 1;
}

// The single-precision number read from the 1-based positions first..last.
float number_between(std::string_view command, std::size_t first, std::size_t last) {
  const long long count = static_cast<long long>(last) - static_cast<long long>(first) + 1;
  return to_single(numeric_value(mid_part(command, static_cast<long long>(first), count)));
}

enum class Bar { Plot, Horizontal, Vertical };

// word(a,b) or word(a,b),c: plot(a,b) is block (a, b); hlin(a,b),c is c
// blocks of row b from column a; vlin(a,b),c c blocks of column a from row
// b. Each corner is computed exactly and rounded once to single. None when
// there is no "(" from position 5 on, or no "," after it: nothing is drawn.
Statement bar(std::string_view command, Bar kind) {
  const std::size_t n = command.size();
  const std::size_t q = find_from(command, '(', 5);
  if (q > n) return {};
  const std::size_t r = find_from(command, ',', q);
  if (r > n) return {};
  const std::size_t s = find_from(command, ')', r);
  const float a = number_between(command, q + 1, r - 1);
  const float b = number_between(command, r + 1, s - 1);
  const float c = kind == Bar::Plot ? 0 : number_between(command, find_from(command, ',', s) + 1, n);
  Statement st;
  st.op = Op::Bar;
  const double x = kBlockWidth * a, y = kBlockHeight * b;
  st.box = pixel_box(to_single(x), to_single(y),
                     single_sum(x, kind == Bar::Horizontal ? kBlockWidth * c : kBlockWidth),
                     single_sum(y, kind == Bar::Vertical ? kBlockHeight * c : kBlockHeight));
  return st;
}

// "goto" reads its target from position 6 on; the counter becomes the
// target minus one, and the step then adds one to it.
Statement jump(std::string_view command) {
  const long long n = static_cast<long long>(command.size());
  Statement st;
  st.op = Op::Goto;
  const float counter = single_sum(numeric_value(mid_part(command, 6, n - 5)), -1.0);
  st.number = counter + 1.0f;
  st.slot = whole_slot(st.number);
  return st;
}

// "color=" reads its value from position 7 on.
Statement colour(std::string_view command) {
  const long long n = static_cast<long long>(command.size());
  Statement st;
  st.op = Op::Color;
  st.number = to_single(numeric_value(mid_part(command, 7, n - 6)));
  return st;
}

// Everything after the first quote except the line's last character, which
// is taken to be the closing quote.
Statement print(std::string_view command) {
  Statement st;
  st.op = Op::Print;
  const std::size_t quote = command.find('"');
  if (quote != std::string_view::npos) st.text_at = static_cast<std::uint32_t>(quote + 1);
  return st;
}

Statement only(Op op) {
  Statement st;
  st.op = op;
  return st;
}

}  // namespace

Statement decode_statement(std::string_view command) {
  if (command.empty()) return {};
  switch (command[0]) {
    case 'g':
      if (command.starts_with("goto")) return jump(command);
      return command == "gr" ? only(Op::Gr) : Statement{};
    case 'p':
      if (command.starts_with("plot")) return bar(command, Bar::Plot);
      return command.starts_with("print") ? print(command) : Statement{};
    case 'v':
      return command.starts_with("vlin") ? bar(command, Bar::Vertical) : Statement{};
    case 'h':
      if (command.starts_with("hlin")) return bar(command, Bar::Horizontal);
      return command == "home" ? only(Op::Home) : Statement{};
    case 'c':
      return command.starts_with("color=") ? colour(command) : Statement{};
    case 'e':
      if (command == "end") return only(Op::End);
      return command == "end korvel" ? only(Op::EndKorvel) : Statement{};
    case 'n':
      return command == "new" ? only(Op::New) : Statement{};
    case 'l':
      return command == "list" ? only(Op::List) : Statement{};
    case 't':
      return command == "text" ? only(Op::Text) : Statement{};
    default:
      return {};
  }
}

}  // namespace k4
