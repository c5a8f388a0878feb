// Text and number conversions of the machine: text parts, reading numbers
// from text, rounding to single precision and the printed form of numbers.
#include "console/convert.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "console/screen.h"

namespace k4 {

namespace {

// The number reader looks at no more than this many characters.
constexpr std::size_t kReadLimit = 255;
// Exponent digits stop counting once the exponent reaches this.
constexpr int kExponentLimit = 32767;
// Mantissa digits beyond this many are read only for the point position.
constexpr int kMantissaDigits = 18;
// Half way between the largest single and 2^128: from here on, infinity.
constexpr double kSingleOverflow = 0x1.ffffffp127;
constexpr double kTwoTo128 = 0x1p128;

// Blank, tab or line feed: skipped before a number.
bool is_leading_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Blank, tab, line feed or carriage return: ignored inside a decimal number.
bool is_inner_space(char c) { return is_leading_space(c) || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of c as a digit of base 8 or 16, or -1 when it is none.
int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < static_cast<int>(base) ? v : -1;
}

// Cursor over the examined characters of a decimal number; blanks vanish.
struct DecimalCursor {
  std::string_view text;
  std::size_t at = 0;

  // The next character that is not a blank, or 0 at the end.
  char peek() {
    while (at < text.size() && is_inner_space(text[at])) ++at;
    return at < text.size() ? text[at] : '\0';
  }
  void next() { ++at; }
};

// The significant mantissa digits and the power of ten of the last one.
struct Mantissa {
  char digits[kMantissaDigits];
  int count = 0;
  int scale = 0;
};

// Reads digits with at most one point; stops at anything else.
Mantissa read_mantissa(DecimalCursor& in) {
  Mantissa m;
  bool point = false;
  for (char c = in.peek(); is_digit(c) || (c == '.' && !point); c = in.peek()) {
    in.next();
    if (c == '.') {
      point = true;
    } else if (m.count == 0 && c == '0') {
      if (point) --m.scale;  // a leading zero only moves the point
    } else if (m.count < kMantissaDigits) {
      m.digits[m.count++] = c;
      if (point) --m.scale;
    } else if (!point) {
      ++m.scale;  // a dropped digit before the point still counts a place
    }
  }
  return m;
}

// Reads an optional E or D exponent with sign; its value, clamped.
int read_exponent(DecimalCursor& in) {
  char c = in.peek();
  if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return 0;
  in.next();
  bool negative = false;
  c = in.peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.next();
  }
  int exponent = 0;
  for (c = in.peek(); is_digit(c); c = in.peek()) {
    in.next();
    exponent = std::min(exponent * 10 + (c - '0'), kExponentLimit);
  }
  return negative ? -exponent : exponent;
}

// digits × 10^power, correctly rounded (0 or infinity outside the range).
// Up to 15 digits and a power of ten up to 22 are exact doubles, so one
// multiplication or division rounds correctly; the rest goes to strtod.
double scaled_value(const Mantissa& m, int power) {
  static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (m.count <= 15 && power >= -22 && power <= 22) {
    std::int64_t digits = 0;
    for (int i = 0; i < m.count; ++i) digits = digits * 10 + (m.digits[i] - '0');
    const double d = static_cast<double>(digits);
    return power >= 0 ? d * kExactPowers[power] : d / kExactPowers[-power];
  }
  char text[kMantissaDigits + 16];
  std::copy(m.digits, m.digits + m.count, text);
  std::snprintf(text + m.count, sizeof text - m.count, "e%d", power);
  return std::strtod(text, nullptr);
}

// The decimal number at the start of w: sign, mantissa, exponent.
double read_decimal(std::string_view w) {
  DecimalCursor in{w};
  bool negative = false;
  char c = in.peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.next();
  }
  Mantissa m = read_mantissa(in);
  int exponent = read_exponent(in);
  if (m.count == 0) return 0.0;
  double v = scaled_value(m, m.scale + exponent);
  if (v == 0.0) return 0.0;
  return negative ? -v : v;
}

// The &H, &O or & number at the start of w (w[0] is '&').
double read_based(std::string_view w) {
  std::size_t at = 1;
  unsigned base = 8;
  if (at < w.size() && (w[at] == 'H' || w[at] == 'h')) {
    base = 16;
    ++at;
  } else if (at < w.size() && (w[at] == 'O' || w[at] == 'o')) {
    ++at;
  }
  bool negative = false;
  if (at < w.size() && (w[at] == '+' || w[at] == '-')) {
    negative = w[at] == '-';
    ++at;
  }
  std::uint32_t v = 0;
  for (int d; at < w.size() && (d = digit_value(w[at], base)) >= 0; ++at) {
    v = v * base + static_cast<std::uint32_t>(d);  // wraps modulo 2^32
  }
  if (negative) v = 0u - v;
  bool wide = at < w.size() && w[at] == '&';
  if ((v >> 16) == 0 && !wide) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  }
  return static_cast<std::int32_t>(v);
}

// Single nearest to a finite or infinite x of type T; never out of range.
template <typename T>
float round_to_single(T x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  T magnitude = std::fabs(x);
  float r;
  if (magnitude >= static_cast<T>(kSingleOverflow)) r = std::numeric_limits<float>::infinity();
  else if (magnitude > static_cast<T>(FLT_MAX)) r = FLT_MAX;
  else r = static_cast<float>(magnitude);
  return std::signbit(x) ? -r : r;
}

// The two values representable in single (2^128 standing for infinity)
// that enclose the finite, non-single value s: lower < s < upper.
void enclosing_singles(double s, double& lower, double& upper) {
  if (s > FLT_MAX) {
    lower = FLT_MAX;
    upper = kTwoTo128;
  } else if (s < -FLT_MAX) {
    lower = -kTwoTo128;
    upper = -FLT_MAX;
  } else {
    float f = static_cast<float>(s);
    if (static_cast<double>(f) < s) {
      lower = f;
      upper = std::nextafter(f, std::numeric_limits<float>::infinity());
    } else {
      upper = f;
      lower = std::nextafter(f, -std::numeric_limits<float>::infinity());
    }
  }
}

// A value from enclosing_singles as a single (+-2^128 is infinity).
float as_single(double v) {
  if (std::fabs(v) > FLT_MAX) return v < 0 ? -std::numeric_limits<float>::infinity()
                                           : std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Up to 7 significant digits of a number and the power of ten of the first.
struct PrintDigits {
  char digits[17];
  int count = 0;
  int power = 0;
};

// Rounds digits[0..keep) half up by digits[keep]; a carry through them all
// leaves 1 followed by zeros and raises the power.
void round_half_up(char* digits, int keep, int& power) {
  if (digits[keep] < '5') return;
  int i = keep - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
  } else {
    digits[0] = '1';
    ++power;
  }
}

// The printed digits of a finite magnitude m >= 0: 16 digits of its exact
// decimal expansion, rounded half up, then 7, trailing zeros dropped.
PrintDigits print_digits(double m) {
  PrintDigits d;
  if (m == 0.0) {
    d.digits[0] = '0';
    d.count = 1;
    return d;
  }
  if (m < 0x1p53 && m == std::floor(m)) {
    // A whole number of at most 16 digits: its expansion is its digits.
    auto v = static_cast<std::uint64_t>(m);
    char reversed[17];
    int n = 0;
    for (; v != 0; v /= 10) reversed[n++] = static_cast<char>('0' + v % 10);
    for (int i = 0; i < 17; ++i) d.digits[i] = i < n ? reversed[n - 1 - i] : '0';
    d.power = n - 1;
  } else {
    // Every single has an exact expansion of fewer than 120 digits.
    char text[160];
    std::snprintf(text, sizeof text, "%.120e", m);
    d.digits[0] = text[0];
    std::copy(text + 2, text + 18, d.digits + 1);
    d.power = std::atoi(std::strchr(text, 'e') + 1);
    round_half_up(d.digits, 16, d.power);
  }
  round_half_up(d.digits, 7, d.power);
  d.count = 7;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// A number's printed form, built in place: at most a sign, a point, six
// zeros and seven digits, or a sign, seven digits, a point and E+38.
struct NumberText {
  char text[24];
  std::size_t size = 0;

  void add(char c) { text[size++] = c; }
  void add(const char* digits, int count) {
    for (int i = 0; i < count; ++i) add(digits[i]);
  }
  void zeros(int count) {
    for (int i = 0; i < count; ++i) add('0');
  }
};

// Digits in fixed notation: a point only when a fraction remains.
void fixed_notation(const PrintDigits& d, NumberText& t) {
  if (d.power < 0) {
    t.add('.');
    t.zeros(-d.power - 1);
    t.add(d.digits, d.count);
    return;
  }
  const int whole = d.power + 1;
  t.add(d.digits, std::min(d.count, whole));
  if (d.count <= whole) {
    t.zeros(whole - d.count);
  } else {
    t.add('.');
    t.add(d.digits + whole, d.count - whole);
  }
}

// Digits in E notation: d.ddddddE+pp.
void scientific_notation(const PrintDigits& d, NumberText& t) {
  t.add(d.digits[0]);
  if (d.count > 1) {
    t.add('.');
    t.add(d.digits + 1, d.count - 1);
  }
  const int p = std::abs(d.power);  // below 100 for any single
  t.add('E');
  t.add(d.power < 0 ? '-' : '+');
  t.add(static_cast<char>('0' + p / 10));
  t.add(static_cast<char>('0' + p % 10));
}

NumberText format_number(float x) {
  NumberText t;
  t.add(x < 0 ? '-' : ' ');  // a blank for NaN, which is not below 0
  if (std::isnan(x)) {
    t.add("NAN", 3);
    return t;
  }
  if (std::isinf(x)) {
    t.add("INF", 3);
    return t;
  }
  const PrintDigits d = print_digits(std::fabs(static_cast<double>(x)));
  const int last = d.power - d.count + 1;
  if (d.power <= 6 && last >= -7) fixed_notation(d, t);
  else scientific_notation(d, t);
  return t;
}

}  // namespace

std::string_view left_part(std::string_view s, long long n) {
  if (n <= 0) return {};
  return s.substr(0, static_cast<std::size_t>(std::min<unsigned long long>(n, s.size())));
}

std::string_view right_part(std::string_view s, long long n) {
  if (n <= 0) return {};
  auto count = static_cast<std::size_t>(std::min<unsigned long long>(n, s.size()));
  return s.substr(s.size() - count);
}

std::string_view mid_part(std::string_view s, long long p, long long n) {
  if (p < 1 || n <= 0 || static_cast<unsigned long long>(p) > s.size()) return {};
  auto count = static_cast<std::size_t>(std::min<unsigned long long>(n, s.size()));
  return s.substr(static_cast<std::size_t>(p - 1), count);  // substr clips the count
}

std::string lower_case(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

double numeric_value(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size() && is_leading_space(s[start])) ++start;
  std::string_view w = s.substr(start, kReadLimit);
  if (!w.empty() && w[0] == '&') return read_based(w);
  return read_decimal(w);
}

double to_whole(double x) {
  // From 2^52 on every double is whole; non-finite values pass too.
  if (!(std::fabs(x) < 0x1p52)) return x;
  double r = std::floor(x);
  double fraction = x - r;  // exact here
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r == 0.0 ? 0.0 : r;
}

float to_single(double x) { return round_to_single(x); }

float to_single(long double x) { return round_to_single(x); }

float single_sum(double a, double b) {
  double s = a + b;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(s)) {
    return to_single(s);  // inf-inf is NaN; a finite overflow is far past single
  }
  // Two-sum: s + e is exactly a + b.
  double bb = s - a;
  double e = (a - (s - bb)) + (b - bb);
  float f = to_single(s);
  if (e == 0.0 || static_cast<double>(f) == s) return f;
  double lower, upper;
  enclosing_singles(s, lower, upper);
  double middle = (lower + upper) * 0.5;  // exact: two adjacent singles
  if (s != middle) return f;
  return as_single(e > 0.0 ? upper : lower);
}

std::string number_text(float x) {
  const NumberText t = format_number(x);
  return std::string(t.text, t.size);
}

void print_number(Screen& screen, float x) {
  NumberText t = format_number(x);
  t.add(' ');
  screen.print_text(std::string_view(t.text, t.size));
}

}  // namespace k4
