// Start-up in process: a new machine, its banner and pause, the pause ended
// by a key going down, up to the first prompt waiting for the next key.
#include <benchmark/benchmark.h>

#include <memory>

#include "shell/machine.h"

namespace k4 {
namespace {

void BM_StartUpToPrompt(benchmark::State& state) {
  for (auto _ : state) {
    auto machine = std::make_unique<Machine>();
    machine->start();
    machine->run();
    machine->key_down();
    MachineStatus status;
    while ((status = machine->run()) == MachineStatus::Busy) {
    }
    if (status != MachineStatus::WaitingForKey) state.SkipWithError("no prompt");
    benchmark::DoNotOptimize(machine->screen().cells().data());
  }
}
BENCHMARK(BM_StartUpToPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace k4
