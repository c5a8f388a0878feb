/* The one entry point of the window module (k4-window.so), in plain C: the
   module holds a copy of the core of its own, so nothing but a command line
   and an exit status passes between it and k4. */
#ifndef K4_WINDOW_MODULE_H
#define K4_WINDOW_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs k4 with its command line (argv[0] first, as main() has it) in a
   window, from opening FILE and the file that keeps the store to the last
   message at exit; returns k4's exit status. */
int k4_window_main(int argc, char** argv);

typedef int (*k4_window_main_function)(int argc, char** argv);

#define K4_WINDOW_MAIN "k4_window_main"

#ifdef __cplusplus
}
#endif

#endif
