// Where launch() hands over: one entry per platform (the window's is in the
// window module, not in k4 itself). Each returns the exit status of the
// program.
#pragma once

#include "platforms/host/options.h"

namespace k4 {

int run_headless(const Options& options);
int run_terminal(const Options& options);
int run_window(const Options& options);

// Writes the --screen-text and --screen-png dumps of the machine's screen;
// false (with a message on standard error) when one cannot be written.
class Machine;
bool write_screen_dumps(const Options& options, const Machine& machine);

}  // namespace k4
