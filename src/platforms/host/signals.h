// Signals as flags: the handlers only record what arrived (and wake a
// waiting loop through a pipe); hand_signals_to() turns them into what the
// driver is told.
//
//   SIGINT             stop a running program (the driver decides what it
//                      means outside a run)
//   SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
//   SIGPROF, SIGXCPU, SIGPIPE
//                      leave: the loop ends, the console is restored and
//                      the store saved, as when the machine exits
//   SIGXFSZ            ignored: a write past the file size limit fails
//                      (EFBIG) and is handled as any failing write
//   SIGWINCH           the terminal changed size (after watch_resize())
//
// A platform drawing on a terminal lends it to the handlers as well, so
// that the signals that would leave it broken give it back first:
//
//   SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS
//                      give the terminal back, then end the process with
//                      the signal's own meaning (nothing is saved)
//   SIGTSTP, SIGTTIN, SIGTTOU
//                      give the terminal back and stop; once continued and
//                      the terminal's foreground job again, take it back
//   SIGCONT            (after a stop that could not be caught, SIGSTOP)
//                      give it back and take it again
//
// After each taking back take_continued() is true once: the picture the
// terminal shows is then unknown and must be drawn whole.
//
// A signal ignored when k4 starts (nohup's SIGHUP, the SIGINT of a job put
// in the background by a shell without job control) stays ignored.
#pragma once

namespace k4 {

class InputSink;

// Installs the handlers (once).
void install_signal_handlers();
// True once if SIGINT arrived since the last call.
bool take_interrupt();
// A signal that asks k4 to leave arrived.
bool termination_requested();
// The first signal that asked k4 to leave, or 0 while none has.
int termination_signal();
// "SIGHUP" for SIGHUP, and so on for the signals above; "a signal" else.
const char* signal_name(int signo);
// Hands the signals that arrived to the sink as what they mean, in this
// order: first a signal asking k4 to leave, leave() (on every call once
// one has arrived); then SIGINT, if it arrived since the last call,
// interrupt(). Each platform's collect() calls this; SIGWINCH and SIGCONT
// are the terminal's own (its picture), read with take_resize() and
// take_continued().
void hand_signals_to(InputSink& sink);
// Readable whenever a signal has arrived: add it to poll() to wake up.
int signal_wake_fd();
// Empties the wake pipe (call after poll() reported it readable).
void drain_signal_wake_fd();

// Also records SIGWINCH (the terminal changed size) and wakes the pipe.
// Call after install_signal_handlers().
void watch_resize();
// True once if the terminal changed size since the last call.
bool take_resize();

// What a terminal platform lends the handlers. Both functions must be
// async-signal-safe and do nothing when there is nothing to do (the
// terminal is given back already, or taken already).
struct TerminalHooks {
  int fd = -1;                  // the terminal, to tell whose job has it
  void (*give_back)() = nullptr;  // as it was found
  void (*take)() = nullptr;       // as k4 draws on it
};
// Installs the handlers of the fatal and the job-control signals (above),
// which use `hooks` until unlend_terminal(). Call after
// install_signal_handlers().
void lend_terminal(const TerminalHooks& hooks);
// Puts those signals back as they were; the hooks are no longer called.
void unlend_terminal();
// True once after the terminal was taken back (see above).
bool take_continued();

// Returns once this process belongs to the foreground job of terminal `fd`,
// stopping it (SIGTTOU) as long as it is a background job: started with
// `k4 &`, it waits for `fg` without spinning. False when the process
// cannot be stopped (its process group is orphaned, or SIGTTOU was ignored
// when it started). Async-signal-safe; call after install_signal_handlers().
bool wait_for_foreground(int fd);

}  // namespace k4
