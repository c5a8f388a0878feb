#!/bin/sh
# rdynamic_test.sh K4: a k4 linked with -rdynamic opens the window through
# its module and runs there (the module never calls back into k4 itself).
set -eu
out=$(printf 'print "through the module"\rend korvel\r' |
  SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 timeout 20 "$1" --window --screen-text -)
echo "$out" | grep -q '^through the module' || { echo "$out" >&2; exit 1; }
