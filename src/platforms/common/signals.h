// Signals as flags: the handlers only record what arrived (and wake a
// waiting loop through a pipe); the platform's loop acts on them.
//
//   SIGINT            stop a running program (ignored at the prompt)
//   SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ
//                     leave cleanly, restoring the console, status 0
#pragma once

namespace k4 {

// Installs the handlers (once). SIGPIPE is ignored.
void install_signal_handlers();
// True once if SIGINT arrived since the last call.
bool take_interrupt();
// SIGINT arrived and was not taken yet (take_interrupt() takes it).
bool interrupt_pending();
// A terminating signal arrived.
bool termination_requested();
// Readable whenever a signal has arrived: add it to poll() to wake up.
int signal_wake_fd();
// Empties the wake pipe (call after poll() reported it readable).
void drain_signal_wake_fd();

// Also records SIGWINCH (the terminal changed size) and wakes the pipe.
// Call after install_signal_handlers().
void watch_resize();
// True once if the terminal changed size since the last call.
bool take_resize();

}  // namespace k4
