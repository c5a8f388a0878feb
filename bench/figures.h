// The figures k4_bench prints after the benchmarks ran: each names the
// benchmark it is read from and the target it is held against.
#pragma once

#include <cstdint>

namespace k4::bench {

// Statements (or slots) visited by one run of a full store.
inline constexpr std::int64_t kRunSlots = 6500;
// Steps of the endless "goto" loop measured in one iteration.
inline constexpr std::int64_t kLoopSteps = 100000;

}  // namespace k4::bench
