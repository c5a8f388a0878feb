// Under AddressSanitizer, this test binary does not check for leaks: SDL
// loads and unloads system libraries (D-Bus, EGL, X11) that keep
// allocations to the end, and LeakSanitizer reports them from modules it
// can no longer name, so they cannot be suppressed one by one. Memory
// errors and undefined behaviour are still caught; the key tables' own
// binary (driver_tests) keeps its leak check.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
