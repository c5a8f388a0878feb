// The window's icon, drawn from the machine itself: "K4" in its own 8x8
// font, white over four blocks of its palette, on black.
#pragma once

#include <cstdint>
#include <vector>

namespace k4 {

// The icon's picture is 16x16; it is drawn at whole multiples of that.
inline constexpr int kIconGrid = 16;

// `size` x `size` 0xAARRGGBB words, row-major; `size` is rounded down to a
// multiple of kIconGrid (at least kIconGrid).
std::vector<std::uint32_t> icon_argb(int size);

}  // namespace k4
