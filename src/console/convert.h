// Text and number conversions of the machine.
//
// Texts are byte strings of code page 437 characters, positions 1-based.
// Numbers are kept in single precision; arithmetic on them is exact (or
// extended) and rounded once, to single, when a result is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace k4 {

class Screen;

// Parts of a text. Counts and positions clip to the text; a negative count,
// or a position below 1 for mid_part, gives the empty text.
std::string_view left_part(std::string_view s, long long n);
std::string_view right_part(std::string_view s, long long n);
std::string_view mid_part(std::string_view s, long long p, long long n);

// A to Z become a to z; every other code, 128-255 included, is kept.
std::string lower_case(std::string_view s);

// The number read from the start of s: leading blanks, tabs and line feeds
// skipped; decimal form with blanks ignored inside it, or &H / &O / & forms.
// 0 when s does not start with a number; +-infinity beyond the double range.
double numeric_value(std::string_view s);

// x rounded to the nearest whole number, ties to even. Exact for every
// finite x; non-finite values come back unchanged.
double to_whole(double x);

// Round to single precision, to nearest, ties to even; beyond the single
// range the result is +-infinity (never undefined behaviour).
float to_single(double x);
float to_single(long double x);

// round_to_single(a + b) computed exactly, with one rounding.
float single_sum(double a, double b);

// The text form in which the machine prints x: a sign place (blank or
// minus), then up to 7 significant digits in fixed or E notation.
std::string number_text(float x);

// Writes number_text(x) and one blank at the cursor (print_text rules).
void print_number(Screen& screen, float x);

}  // namespace k4
