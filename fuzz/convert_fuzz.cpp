// numeric_value, to_whole, to_single and number_text on arbitrary texts.
//  - nothing crashes or hits undefined behaviour;
//  - a plain decimal text ([+-]digits[.digits][e[+-]digits], no blanks)
//    reads as its first 18 significant digits, correctly rounded to double
//    (strtod of the truncated digits is the reference);
//  - the printed form of a value reads back to a value printed the same,
//    both for the value read from the text and for the float whose bits
//    are the input's first four bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/convert.h"
#include "console/screen.h"

namespace {

[[noreturn]] void fail(std::string_view input, const std::string& what) {
  std::fprintf(stderr, "input \"%.*s\": %s\n", int(input.size()), input.data(), what.c_str());
  std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reference value of a plain decimal text, or nothing when the text is
// not of that form. Only its first 255 characters are read.
std::optional<double> plain_decimal(std::string_view s) {
  s = s.substr(0, 255);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;  // significant digits, leading zeros dropped
  long long point = 0;  // digits of the mantissa before its point
  bool seen_point = false, any_digit = false;
  for (; i < s.size() && (is_digit(s[i]) || (s[i] == '.' && !seen_point)); ++i) {
    if (s[i] == '.') {
      seen_point = true;
      continue;
    }
    any_digit = true;
    if (digits.empty() && s[i] == '0') {
      if (seen_point) --point;
      continue;
    }
    digits += s[i];
    if (!seen_point) ++point;
  }
  if (!any_digit) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
    const std::size_t first = i;  // no digits: exponent 0
    for (; i < s.size() && is_digit(s[i]) && i - first < 4; ++i) exponent = exponent * 10 + (s[i] - '0');
    if (minus) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  if (digits.empty()) return 0.0;
  if (digits.size() > 18) digits.resize(18);
  // value = 0.d1d2...dn x 10^(point + exponent)
  const std::string text = (negative ? "-." : ".") + digits + "e" + std::to_string(point + exponent);
  const double value = std::strtod(text.c_str(), nullptr);
  return value == 0 ? 0.0 : value;  // too small to represent: 0, never -0
}

bool same_double(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// One unit of the seventh significant digit of x is smaller than the gap
// from x to a neighbouring float.
bool coarser_than_seven_digits(float x) {
  const long double a = std::fabs(static_cast<long double>(x));
  int p = static_cast<int>(std::floor(std::log10(a)));
  if (std::pow(10.0L, p + 1) <= a) ++p;
  if (std::pow(10.0L, p) > a) --p;
  const long double unit = std::pow(10.0L, p - 6);
  const long double up = std::nextafter(std::fabs(x), INFINITY) - std::fabs(x);
  const long double down = std::fabs(x) - std::nextafter(std::fabs(x), 0.0f);
  return up > unit || down > unit;
}

// number_text(x) read back and printed again gives the same text.
void check_round_trip(std::string_view input, float x) {
  if (!std::isfinite(x)) return;
  const std::string t = k4::number_text(x);
  const float back = k4::to_single(k4::numeric_value(t));
  if (!std::isfinite(back)) {
    // Only the largest floats print with 7 digits that lie beyond the range.
    if (std::fabs(x) < 3.4028e38f) fail(input, "printed form " + t + " reads back as infinity");
    return;
  }
  const std::string again = k4::number_text(back);
  if (again == t) return;
  // Where floats lie further apart than one unit of the seventh digit (just
  // above a power of two, e.g. 1E+28 reads as 9.9999994E+27), seven digits
  // cannot name every float: the text read back may print one unit lower or
  // higher. That second text must then be stable.
  if (!coarser_than_seven_digits(back)) fail(input, "printed " + t + ", read back and printed " + again);
  const std::string third = k4::number_text(k4::to_single(k4::numeric_value(again)));
  if (third != again) fail(input, "printed " + again + ", read back and printed " + third);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 600) return -1;
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const double v = k4::numeric_value(s);
  (void)k4::to_whole(v);
  const float f = k4::to_single(v);
  (void)k4::single_sum(v, -1.0);
  if (std::signbit(v) && v == 0) fail(s, "negative zero");

  if (const std::optional<double> want = plain_decimal(s)) {
    if (!same_double(v, *want)) fail(s, "read " + show(v) + ", correctly rounded " + show(*want));
  }
  check_round_trip(s, f);
  if (size >= 4) {
    float bits;
    std::memcpy(&bits, data, sizeof bits);
    check_round_trip(s, bits);
  }

  k4::Screen screen;
  screen.set_display_mode(k4::DisplayMode::TextMode);
  screen.move_cursor(1, 1 + (size ? data[0] : 0) % 40);
  k4::print_number(screen, f);
  return 0;
}
