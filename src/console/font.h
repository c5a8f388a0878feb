// The 8x8 character set of the machine: one glyph for each of the 256 codes
// of code page 437. Row 0 is the top; bit 7 of a row byte is the leftmost
// pixel.
#pragma once

#include <array>
#include <cstdint>

namespace k4 {

using Glyph = std::array<std::uint8_t, 8>;

const Glyph& glyph(std::uint8_t code);

}  // namespace k4
