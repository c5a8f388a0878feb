/*
 * Exercises the conversions with GoogleTest in three ways. Tables of hand-worked inputs pin down
 * edge cases, chiefly at limits and rounding ties. Sweeps over many floats then compare the
 * printed form with a second implementation written here, or read it back through numeric_value
 * and bound the error. Last, random bytes and bit patterns run through most of the functions,
 * checking only general properties. The random generators have fixed seeds, so a failure repeats
 * on the next run.
 */
#include "console/convert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/screen.h"

namespace k4 {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// Equal values, and for zeros equal signs too; NaN matches NaN.
template <typename T>
bool same(T a, T b) {
  // NaN is unequal even to itself, so it has to be settled before the == below.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // == takes 0.0 and -0.0 for equal; the sign test is what lets a table demand plain 0 for "-0",
  // or -0.0f for a tiny negative value.
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(TextParts, ClipCountsAndPositions) {
  struct Case {
    const char* s;
    long long p, n;
    const char *left, *right, *mid;  // left/right use n; mid uses p and n
  };
  // p and n go out of range separately. With p=4, n=9 mid_part clips the count to 5 and substr(3,
  // 5) clips again, leaving "LO". The LLONG rows check that extreme values are rejected or clipped
  // before they are narrowed to size_t.
  const Case cases[] = {
      {"HELLO", 2, 3, "HEL", "LLO", "ELL"},
      {"HELLO", 4, 9, "HELLO", "HELLO", "LO"},
      {"HELLO", 5, 1, "H", "O", "O"},
      {"HELLO", 6, 1, "H", "O", ""},
      {"HELLO", 1, 0, "", "", ""},
      {"HELLO", 0, 2, "HE", "LO", ""},
      {"HELLO", -1, 2, "HE", "LO", ""},
      {"HELLO", 2, -1, "", "", ""},
      {"HELLO", LLONG_MAX, LLONG_MAX, "HELLO", "HELLO", ""},
      {"HELLO", 1, LLONG_MAX, "HELLO", "HELLO", "HELLO"},
      {"HELLO", LLONG_MIN, LLONG_MIN, "", "", ""},
      {"", 1, 1, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " p=" << c.p << " n=" << c.n);
    EXPECT_EQ(left_part(c.s, c.n), c.left);
    EXPECT_EQ(right_part(c.s, c.n), c.right);
    EXPECT_EQ(mid_part(c.s, c.p, c.n), c.mid);
  }
}

TEST(TextParts, LowerCaseChangesOnlyCapitals) {
  std::string all;
  // The counter is an int because a char could not hold 256, and the loop would not end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string lower = lower_case(all);
  ASSERT_EQ(lower.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    int expected = c >= 'A' && c <= 'Z' ? c + 32 : c;
    // Where char is signed, codes 128 to 255 are negative; without the cast they would not match
    // expected.
    EXPECT_EQ(static_cast<unsigned char>(lower[c]), expected) << "code " << c;
  }
}

struct ReadCase {
  std::string text;
  double value;
};

// Takes a pointer pair so that tables of different lengths share one loop. Values are compared
// with same(), so a result of -0 fails where 0 is listed.
void expect_reads(const ReadCase* begin, const ReadCase* end) {
  for (const ReadCase* c = begin; c != end; ++c) {
    EXPECT_TRUE(same(numeric_value(c->text), c->value))
        << '"' << c->text << "\" gave " << numeric_value(c->text) << ", not " << c->value;
  }
}

TEST(NumericValue, DecimalForm) {
  // Blanks vanish between any two characters, so "1 E - 2" reads as 1E-2. An exponent without
  // digits counts as 0: in "1e+-2" the plus is consumed, the minus stops the reader, and the
  // result is 1. A carriage return is not skipped as a leading blank, yet "\r7" still gives 7
  // because the decimal cursor passes over it.
  const ReadCase cases[] = {
      {"12abc", 12},    {" 7", 7},        {"\t\n 7", 7},    {"\r7", 7},
      {"1 2", 12},      {"1\r2\t3\n4", 1234},                {"-3", -3},
      {"- 3", -3},      {"+5", 5},        {"--5", 0},       {"+-5", 0},
      {"5-3", 5},       {"1e2", 100},     {"1D2", 100},     {"1d2", 100},
      {"1 E - 2", 0.01}, {"1E-2", 0.01},  {"1e", 1},        {"1e+", 1},
      {"1E2.5", 100},   {"1e2e3", 100},   {"1e+-2", 1},     {".5", 0.5},
      {"5.", 5},        {".", 0},         {"1.2.3", 1.2},   {"1,000", 1},
      {"0x10", 0},      {"-0", 0},        {"-0.0e5", 0},    {"-.", 0},
      {"", 0},          {"   ", 0},       {"abc", 0},       {"e5", 0},
      {"0.000125", 0.000125},             {"007.50", 7.5},  {"1e-400", 0},
      {"-1e-400", 0},   {"1e400", kInf},  {"-1e400", -kInf},
      {"5%", 5},        {"5 %", 5},       {"10&", 10},      {"5!", 5},
      {"5.5%", 5.5},    {"70000%", 70000}, {"1e3&", 1000},  {"2#", 2},
      {"1.7976931348623157e308", DBL_MAX}, {"1.8e308", kInf},
      {"4.9e-324", 4.9e-324},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

TEST(NumericValue, OnlyEighteenDigitsCount) {
  // Digits dropped before the point still raise the power: 21 digits keep 18 and gain e3. Digits
  // dropped after it change nothing: in the third row five zeros and 18 kept digits give e-23.
  const ReadCase cases[] = {
      {"1234567890123456789", 123456789012345678e1},
      {"123456789012345678999", 123456789012345678e3},
      {"0.00000123456789012345678999", 123456789012345678e-23},
      // An exact midpoint between doubles: the dropped ".1" must not lift
      // it, so the tie goes to the even neighbour below.
      {"144115188075919888.1", 144115188075919872.0},
      {"144115188075919888", 144115188075919872.0},
  };
  expect_reads(std::begin(cases), std::end(cases));
  // The text has exactly 18 digits, and its nearest double is 2.5 + 2^-23, midway between two
  // singles. to_single then picks the even one, 2.5.
  double tie = numeric_value("2.50000011920928956");
  EXPECT_EQ(tie, 2.50000011920928956);
  EXPECT_EQ(to_single(tie), 2.5f);
}

TEST(NumericValue, HexAndOctalForms) {
  // A value that fits 16 bits is taken as a signed 16-bit number unless & follows directly: &hffff
  // is -1, &hffff& is 65535, and in "&hffff &" the blank hides the suffix. Larger values wrap
  // modulo 2^32, so &H123456789 keeps 0x23456789 = 591751049. Blanks are not ignored here, and a
  // leading carriage return sends the text to the decimal reader, which finds no digit.
  const ReadCase cases[] = {
      {"&h1f", 31},        {"&H1F", 31},         {"&o17", 15},
      {"&O17", 15},        {"&17", 15},          {"&HFFFF", -1},
      {"&H8000", -32768},  {"&H7FFF", 32767},    {"&H10000", 65536},
      {"&HFFFFFFFF", -1},  {"&H80000000", -2147483648.0},
      {"&H-1", -1},        {"&-1", -1},          {"&H+10", 16},
      {"&", 0},            {"&H", 0},            {"&H 1F", 0},
      {"&18", 1},          {"&8", 0},            {"&HG", 0},
      {"&hffff&", 65535},  {"&hffff", -1},       {"&hffff &", -1},
      {"&o177777&", 65535}, {"&H123456789", 591751049},
      {"&H1FFFFFFFFFFFF", -1}, {" &h10", 16},    {"\r&h10", 0},
      {"1&h10", 1},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

TEST(NumericValue, ReadsAtMost255Characters) {
  // The limit starts after the leading blanks, so 300 of them do no harm, but blanks inside the
  // number use it up. In the second row "1" and 254 zeros fill the 255 places and the 5 is cut
  // off, giving 1e254. In the fifth the final & falls outside, so FFFF stays 16-bit and reads as
  // -1.
  const ReadCase cases[] = {
      {std::string(300, ' ') + "7", 7},
      {"1" + std::string(254, '0') + "5", 1e254},
      {"." + std::string(253, '0') + "15", 1e-254},
      {"&h" + std::string(252, '0') + "1F", 1},
      {"&h" + std::string(249, '0') + "FFFF&", -1},
      {"1e" + std::string(1000, '9'), kInf},
      {"1e-" + std::string(1000, '9'), 0},
      {"1" + std::string(10000, ' ') + "2", 1},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

TEST(ToWhole, RoundsHalfToEven) {
  struct Case {
    double x, whole;
  };
  // Results that round to zero must be +0, even from -0.4 or -0.0. 0.49999999999999994 catches
  // rounding done as floor(x + 0.5), since that sum rounds up to 1. 4503599627370495.5 lies just
  // below 2^52, the last range where a double can have a fraction.
  const Case cases[] = {
      {2.5, 2},       {3.5, 4},         {-2.5, -2},       {0.5, 0},
      {1.5, 2},       {-0.4, 0},        {-0.5, 0},        {-0.0, 0},
      {6499.5, 6500}, {6500.5, 6500},   {0.49999999999999994, 0},
      {-1.5, -2},     {2.5000000000000004, 3},
      {4503599627370495.5, 4503599627370496.0},
      {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300}, {-1e300, -1e300}, {4.9e-324, 0},
      {kInf, kInf},   {-kInf, -kInf},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(to_whole(c.x), c.whole)) << c.x << " gave " << to_whole(c.x);
  }
  EXPECT_TRUE(std::isnan(to_whole(std::nan(""))));
}

TEST(ToSingle, RoundsToNearestEvenAndOverflowsToInfinity) {
  struct Case {
    double x;
    float single;
  };
  // 1 + 2^-24 is a tie that goes down to 1, while 1 + 3·2^-24 is a tie that goes up, both to the
  // even neighbour. 0x1.ffffffp127 is midway between FLT_MAX and 2^128 and is the first value to
  // become infinity. 2^-150 is half the smallest single and ties to zero, keeping its sign.
  const Case cases[] = {
      {1.0 + 0x1p-24, 1.0f},
      {1.0 + 0x3p-24, 1.0f + 0x1p-22f},
      {1.0 + 0x1p-24 + 0x1p-52, 1.0f + 0x1p-23f},
      {3.40282356e38, FLT_MAX},
      {-3.40282356e38, -FLT_MAX},
      {0x1.ffffffp127, kInfF},
      {3.4028236e38, kInfF},
      {-3.4028236e38, -kInfF},
      {DBL_MAX, kInfF},
      {kInf, kInfF},
      {-kInf, -kInfF},
      {0x1p-150, 0.0f},
      {-0x1p-150, -0.0f},
      {0x1.8p-150, 0x1p-149f},
      {1e-300, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(to_single(c.x), c.single)) << c.x;
    EXPECT_TRUE(same(to_single(static_cast<long double>(c.x)), c.single)) << c.x;
  }
  EXPECT_TRUE(std::isnan(to_single(std::nan(""))));
  EXPECT_TRUE(std::isnan(to_single(std::nanl(""))));
  EXPECT_EQ(to_single(1e4000L), kInfF);
  EXPECT_EQ(to_single(-1e4000L), -kInfF);
  // 1 + 2^-24 + 2^-60 needs 61 mantissa bits. With a narrower long double the last term would
  // already be lost, leaving a plain tie that rounds to 1.
  if (LDBL_MANT_DIG >= 64) {
    // Through double this would round twice and land on 1.
    EXPECT_EQ(to_single(1.0L + 0x1p-24L + 0x1p-60L), 1.0f + 0x1p-23f);
  }
}

TEST(SingleSum, RoundsTheExactSumOnce) {
  struct Case {
    double a, b;
    float sum;
  };
  // Doubles near 2.5 are about 4.4e-16 apart, so adding or subtracting 6e-17 leaves the rounded
  // sum at this midpoint. Only the error term that single_sum recovers tells the first two rows
  // apart.
  const double near_midpoint = 6 * 0.416666686534881591796875;  // 2.5 + 2^-23
  const double nan = std::nan("");
  const float nan_single = std::nanf("");
  // With 0x1.ffffffp127 and -1e-300 the double sum stays on the overflow midpoint, which alone
  // rounds to infinity; the negative error term must bring it back to FLT_MAX. The rows around
  // 2^-150 do the same at the bottom of the range, where the sign of a zero result counts too.
  const Case cases[] = {
      {near_midpoint, 6 * static_cast<double>(1e-17f), 2.5000002384185791015625f},
      {near_midpoint, -6 * static_cast<double>(1e-17f), 2.5f},
      {near_midpoint, 0, 2.5f},
      {1.5000001508742571, -1.0, 0.500000178813934326171875f},
      {1.0, 0x1p-24, 1.0f},
      {1.0 + 0x1p-24, 0x1p-80, 1.0f + 0x1p-23f},
      {1.0 + 0x1p-24, -0x1p-80, 1.0f},
      {-1.0 - 0x1p-24, -0x1p-80, -1.0f - 0x1p-23f},
      {0x1.ffffffp127, -1e-300, FLT_MAX},
      {0x1.ffffffp127, 1e-300, kInfF},
      {0x1.ffffffp127, 0, kInfF},
      {-0x1.ffffffp127, 1e-300, -FLT_MAX},
      {0x1p-150, 1e-300, 0x1p-149f},
      {0x1p-150, -1e-300, 0.0f},
      {-0x1p-150, 1e-300, -0.0f},
      {1.0, -1.0, 0.0f},
      {DBL_MAX, DBL_MAX, kInfF},
      {-DBL_MAX, -DBL_MAX, -kInfF},
      {DBL_MAX, -DBL_MAX, 0.0f},
      {kInf, 1.0, kInfF},
      {kInf, -kInf, nan_single},
      {nan, 1.0, nan_single},
  };
  for (const Case& c : cases) {
    float s = single_sum(c.a, c.b);
    EXPECT_TRUE(same(s, c.sum)) << c.a << " + " << c.b << " gave " << s;
  }
  // Rounding each side to single first would give 0.50000011920928955.
  EXPECT_NE(single_sum(numeric_value("1.5000001508742571"), -1.0),
            to_single(numeric_value("1.5000001508742571")) - 1.0f);
}

TEST(NumberText, SevenDigitsFixedOrE) {
  struct Case {
    float x;
    const char* text;
  };
  // Fixed notation needs a first digit no higher than 10^6 and a last digit no lower than 10^-7.
  // So .0000001 stays fixed, 1.5E-07 does not because its 5 stands at 10^-8, and 0.01234567 goes
  // to E notation for the same reason.
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {10.0f, " 10"},
      {6500.0f, " 6500"},
      {-3.0f, "-3"},
      {0.5f, " .5"},
      {-0.25f, "-.25"},
      {1.5f, " 1.5"},
      {0.1f, " .1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},
      {10000000.0f, " 1E+07"},
      {0.0000001f, " .0000001"},
      {0.00000015f, " 1.5E-07"},
      {0.01234567f, " 1.234567E-02"},
      {100.0f, " 100"},
      {123456.7f, " 123456.7"},
      {-123456.7f, "-123456.7"},
      {9999999.0f, " 9999999"},
      {15000000.0f, " 1.5E+07"},
      {0.0000012f, " .0000012"},
      {0.00000123f, " 1.23E-06"},
      {-1e-10f, "-1E-10"},
      // Half up at the eighth digit, where printf would round to even.
      {12345665.0f, " 1.234567E+07"},
      {-12345665.0f, "-1.234567E+07"},
      // Carries that run through all seven digits.
      {0.01f, " .01"},  // 0.0099999997764825820922851562
      {0.000001f, " .000001"},
      {99999997952.0f, " 1E+11"},
      {1e-37f, " 1E-37"},
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MAX, "-3.402823E+38"},
      {0x1p-149f, " 1.401298E-45"},
      {FLT_MIN, " 1.175494E-38"},
      {kInfF, " INF"},
      {-kInfF, "-INF"},
      {std::nanf(""), " NAN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.x), c.text) << static_cast<double>(c.x);
  }
}

// The printed form of a whole number, worked out from its exact decimal
// digits as printf writes them: seven digits rounded half up by the
// eighth, fixed up to seven places, E notation beyond.
std::string whole_number_text(float x) {
  // The longest input, FLT_MAX, has 39 digits. The argument must be whole, since %.0f would round
  // a fraction away.
  char exact[400];
  std::snprintf(exact, sizeof exact, "%.0f", std::fabs(static_cast<double>(x)));
  std::string digits = exact;
  int power = static_cast<int>(digits.size()) - 1;
  if (digits.size() > 7) {
    const bool up = digits[7] >= '5';
    digits.resize(7);
    for (int i = 6; up && i >= 0; --i) {
      if (digits[i] != '9') {
        ++digits[i];
        break;
      }
      digits[i] = '0';
      // Reached only when all seven digits were 9: 99999997952 keeps 9999999, the 7 after them
      // rounds up, and the result is 1 with the power raised from 10 to 11.
      if (i == 0) {
        digits = "1";
        ++power;
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text(1, x < 0 ? '-' : ' ');
  // Puts back the zeros stripped above: 6500 has become "65" with power 3, so two are added. The
  // count cannot go negative, as there are at most power + 1 digits.
  if (power <= 6) return text + digits + std::string(power + 1 - digits.size(), '0');
  text += digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + (power < 10 ? "E+0" : "E+") + std::to_string(power);
}

TEST(NumberText, WholeNumbersAsTheirDigits) {
  std::vector<float> whole;
  for (int n = -100000; n <= 100000; ++n) whole.push_back(static_cast<float>(n));
  for (int n = 100000; n <= (1 << 24); n += 97) whole.push_back(static_cast<float>(n));
  // Around every power of ten and its carries, and the largest floats.
  for (int p = 7; p <= 38; ++p) {
    const float ten = std::pow(10.0f, static_cast<float>(p));
    float below = ten, above = ten;
    // Singles from 2^23 up are whole, so 50 steps either way from 10^7 or more still give whole
    // numbers.
    for (int i = 0; i < 50; ++i) {
      whole.push_back(below = std::nextafter(below, 0.0f));
      whole.push_back(above = std::nextafter(above, kInfF));
    }
  }
  std::mt19937 random(53);
  for (int i = 0; i < 100000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    float x;
    // Random bit patterns spread the values over all exponents; copying the bytes is the
    // well-defined way to view them as a float.
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x) && x == std::floor(x)) whole.push_back(x);
  }
  for (float x : {FLT_MAX, -FLT_MAX, 0x1p53f, 0x1p53f - 2, 0x1p24f, 99999995.0f, 9999999.0f, 12345665.0f})
    whole.push_back(x);
  for (float x : whole) {
    // Zero takes a branch of its own in print_digits, and the table of SevenDigitsFixedOrE covers
    // it with both signs.
    if (x == 0) continue;
    ASSERT_EQ(number_text(x), whole_number_text(x)) << std::fixed << x;
  }
}

TEST(NumberText, ReadsBackWithinSevenDigits) {
  std::mt19937 random(4);
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    float x;
    std::memcpy(&x, &bits, sizeof x);
    // INF and NAN are printed as words, which numeric_value cannot read back.
    if (!std::isfinite(x)) continue;
    std::string text = number_text(x);
    // The longest form is a sign, seven digits, a point and a four-character exponent: 1 + 7 + 1 +
    // 4 = 13.
    ASSERT_LE(text.size(), 13u) << text;
    double back = numeric_value(text);
    double exact = x;
    // Half a unit in the seventh digit weighs most when the number starts with 1: 0.0000005
    // against 1, or 5e-7. The small excess leaves room for rounding in the reader.
    EXPECT_LE(std::fabs(back - exact), std::fabs(exact) * 5.0000001e-7) << text;
  }
}

TEST(PrintNumber, WritesTextAndOneBlank) {
  Screen screen;
  int row = screen.row(), column = screen.column();
  print_number(screen, -3.0f);
  EXPECT_EQ(screen.row(), row);
  // Three columns: the minus, the 3 and the closing blank.
  EXPECT_EQ(screen.column(), column + 3);
  EXPECT_EQ(screen.cell(row, column), '-');
  EXPECT_EQ(screen.cell(row, column + 1), '3');
}

TEST(Conversions, ArbitraryInputIsSafe) {
  std::mt19937 random(7);
  const char alphabet[] = "0123456789+-.eEdD&hHoO%!# \t\r\nabcfF,";
  for (int i = 0; i < 20000; ++i) {
    std::string s(random() % 40, '\0');
    for (char& c : s) {
      // One character in four is an arbitrary byte, zero included; the others come from the
      // alphabet, so that many strings get deep into the number readers. The - 1 leaves out the
      // terminator.
      c = random() % 4 == 0 ? static_cast<char>(random())
                            : alphabet[random() % (sizeof alphabet - 1)];
    }
    double v = numeric_value(s);
    EXPECT_FALSE(v == 0.0 && std::signbit(v)) << s;
    EXPECT_FALSE(std::isnan(v)) << s;
    // Both run from -5 to 44 while s has at most 39 characters, so they overshoot at either end.
    // The cast comes before the subtraction because random() is unsigned and 0 - 5 would wrap.
    long long p = static_cast<int>(random() % 50) - 5, n = static_cast<int>(random() % 50) - 5;
    std::string_view part = mid_part(s, p, n);
    // An empty part may carry a null pointer, so the bounds are compared only for a part with
    // characters.
    EXPECT_TRUE(part.empty() || (part.data() >= s.data() &&
                                 part.data() + part.size() <= s.data() + s.size()));
    // The bits may form any double, including NaN, infinities and subnormals. The calls below have
    // no expected result; they only have to complete.
    std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) | random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    (void)single_sum(d, v);
    (void)to_whole(d);
    (void)number_text(to_single(d));
  }
}

}  // namespace
}  // namespace k4
