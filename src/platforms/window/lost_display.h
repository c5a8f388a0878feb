// The connection to the X server breaking (the server ended, the link
// went): Xlib calls its I/O error handler and ends the process once the
// handler returns. The window's handler says so, runs a hook that keeps the
// program, and ends k4 with status 1. A request that failed (an X error,
// such as a window of another client that has gone) is let pass: Xlib's
// default would end the process on the spot.
#pragma once

#include <functional>

namespace k4 {

// Installs the handler in the Xlib that SDL has loaded (SDL loads it
// itself, when its video driver is x11); false when none is loaded. The
// hook runs at most once, on the thread whose X call saw the loss: the
// window's own, between two steps of the machine. It must not call X.
bool watch_for_lost_display(std::function<void()> on_lost);
// Puts back the handler found, and forgets the hook.
void stop_watching_display();

}  // namespace k4
