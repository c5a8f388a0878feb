// The connection to the X server breaking (the server ended, the link
// went): Xlib calls its I/O error handler and ends the process once the
// handler returns. The window's handler says so, runs a hook that keeps the
// program, and ends k4 with status 1.
#pragma once

#include <functional>

namespace k4 {

// A request that failed (an X error: a window that has gone, named by a
// request still on its way) is let pass; Xlib's default handler would end
// the process on the spot. Call before SDL starts its video: SDL keeps the
// handler it finds and puts it back as it closes the display, when the
// last failures of the taking down arrive.
void let_failed_requests_pass();
// Installs the handler in the Xlib that SDL has loaded (SDL loads it
// itself, when its video driver is x11); false when none is loaded. The
// hook runs at most once, on the thread whose X call saw the loss: the
// window's own, between two steps of the machine. It must not call X.
bool watch_for_lost_display(std::function<void()> on_lost);
// Puts back the handler found, and forgets the hook.
void stop_watching_display();

}  // namespace k4
