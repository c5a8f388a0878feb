// k4's side of the window module: finding it, and what k4 says without it.
#pragma once

#include <string>

#include "platforms/window/module/window_module.h"

namespace k4 {

// The module's entry point, from the module beside k4 (in the build tree)
// or in k4's library folder (once installed); nothing, with the reason in
// `why_not`, when neither loads or has a window in it.
k4_window_main_function find_window_module(std::string& why_not);

// Says that the window is not available, and why; returns the exit status.
int window_not_available(const std::string& why_not);

}  // namespace k4
