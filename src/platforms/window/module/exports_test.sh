#!/bin/sh
# exports_test.sh MODULE: the window module's dynamic symbol table defines
# one symbol, its C entry point, and nothing else.
set -eu
defined=$(nm -D --defined-only "$1" | awk '{print $NF}')
if [ "$defined" != "k4_window_main" ]; then
  echo "the window module defines more or other than k4_window_main:" >&2
  echo "$defined" | head -20 >&2
  exit 1
fi
