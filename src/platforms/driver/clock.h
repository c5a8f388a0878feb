// The one clock of k4's rules: ticks, frames, key timeouts and saving are
// all read on it (a headless run and the page hand in times of their own on
// the same scale).
#pragma once

#include <chrono>

namespace k4 {

using Clock = std::chrono::steady_clock;

}  // namespace k4
