// Two pieces of work timed by turns in one benchmark, each pair within a
// short time, so that a machine whose load changes changes both alike:
// the "ratio" counter is the median of the pairs' ratios, the first's time
// over the second's.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace k4::bench {

template <class A, class B>
void by_turns(benchmark::State& state, A& a, B& b) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    a.once();
    const auto t1 = Clock::now();
    b.once();
    const auto t2 = Clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  if (ratios.empty()) return;
  const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), middle, ratios.end());
  state.counters["ratio"] = *middle;
}

}  // namespace k4::bench
