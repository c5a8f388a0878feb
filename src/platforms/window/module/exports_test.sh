#!/bin/sh
# exports_test.sh MODULE: the window module's dynamic symbol table defines
# its entry point and nothing else of k4's (the linker's own _init and
# _fini, and the sanitizers' hooks, aside).
set -eu
defined=$(nm -D --defined-only "$1" | awk '{print $NF}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start|__asan.*|__ubsan.*|__sanitizer.*|__odr_asan.*)$' || true)
if [ "$defined" != "k4_window_main" ]; then
  echo "the window module exports more than k4_window_main:" >&2
  echo "$defined" | head -20 >&2
  exit 1
fi
