// What k4 does with a command line once it is read, in k4 itself and in the
// window module alike: opens FILE and the file that keeps the store, checks
// the dumps, hands over to the platform and says at exit what became of the
// program.
#pragma once

#include "platforms/host/options.h"

namespace k4 {

using PlatformEntry = int (*)(const Options& options);

// Returns the exit status: the platform's, or 1 when a file cannot be
// opened or written (with a message on standard error).
int launch(Options options, PlatformEntry run);

}  // namespace k4
