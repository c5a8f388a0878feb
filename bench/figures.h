// The figures k4_bench prints after the benchmarks ran: each names the
// benchmark it is read from and the target it is held against.
#pragma once

#include <cstdint>

namespace k4::bench {

// Statements (or slots) visited by one run of a full store.
inline constexpr std::int64_t kRunSlots = 6500;
// Steps of the endless "goto" loop measured in one iteration.
inline constexpr std::int64_t kLoopSteps = 100000;

// Floors that the formats set, measured once beside k4 and held here: the
// figures they bound are printed against them, as how near k4 comes.
// The full text screen as sixel at its smallest: libsixel's best for the
// same picture (img2sixel -p 16 -d none -E size), in bytes.
inline constexpr double kSixelFullTextFloor = 44.7e3;
// The smallest kitty picture command that redraws the four text rows under
// the picture (its keys and the least a deflated strip of them takes), in
// bytes: far more than the cells' own 27.
inline constexpr double kKittyPictureFloor = 220;

}  // namespace k4::bench
