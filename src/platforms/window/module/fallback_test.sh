#!/bin/sh
# fallback_test.sh K4: what k4 says when it cannot give a window. A k4
# without its module says so, after any bad file; with the module but no
# display, the module says so and points to --headless.
set -eu
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$1" "$folder/k4"
export ASAN_OPTIONS=detect_leaks=0
failed=0

# expect NAME STATUS WANTED UNWANTED K4 ARGS...: k4's status and what its
# standard error holds (UNWANTED empty: nothing to rule out).
expect() {
  name=$1 status=$2 wanted=$3 unwanted=$4
  shift 4
  rc=0
  err=$("$@" </dev/null 2>&1 >/dev/null) || rc=$?
  if [ "$rc" != "$status" ] || ! printf '%s\n' "$err" | grep -q -F "$wanted" ||
     { [ -n "$unwanted" ] && printf '%s\n' "$err" | grep -q -F "$unwanted"; }; then
    echo "$name: status $rc, said: $err" >&2
    failed=1
  fi
}

expect "no module" 1 "k4: the window is not available (" "" \
  "$folder/k4" --window
expect "no module, a bad file" 1 "k4: cannot read $folder/none" "the window is not available" \
  "$folder/k4" --window "$folder/none"
expect "no display" 1 "k4: no display to open a window on (" "the window is not available" \
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "$1" --window
expect "no display" 1 "try: k4 --headless" "" \
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "$1" --window
exit $failed
