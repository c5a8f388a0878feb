#!/bin/sh
# The browser build and its test.
#   sh tools/web.sh build   builds build-web/ (index.html, k4.js, k4.wasm)
#   sh tools/web.sh test    builds it and runs the browser test in Chromium;
#                           installs what the test needs, and fails when it
#                           cannot (a test that cannot run has not passed)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${K4_WEB_OUT:-$root/build-web}
web=$root/src/platforms/web
chromium=${K4_CHROMIUM:-/usr/bin/chromium}
# Debian's emscripten finds its JavaScript tools (acorn) only here when the
# node on PATH is not Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

build() {
  if ! command -v emcmake >/dev/null 2>&1; then
    sh "$root/tools/deps.sh" emscripten
  fi
  generator=""
  command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
  # shellcheck disable=SC2086
  emcmake cmake -S "$web" -B "$out/cmake" $generator -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DK4_WEB_OUT="$out" >/dev/null
  cmake --build "$out/cmake"
  echo "k4: the page is $out/index.html"
}

case "${1:-build}" in
  build) build ;;
  test)
    missing=""
    command -v emcc >/dev/null 2>&1 || missing="$missing emscripten"
    [ -x "$chromium" ] || missing="$missing chromium"
    command -v node >/dev/null 2>&1 || missing="$missing nodejs"
    command -v npm >/dev/null 2>&1 || missing="$missing npm"
    # shellcheck disable=SC2086
    [ -z "$missing" ] || sh "$root/tools/deps.sh" $missing
    if ! command -v emcc >/dev/null 2>&1 || [ ! -x "$chromium" ] || ! command -v node >/dev/null 2>&1 ||
       ! command -v npm >/dev/null 2>&1; then
      echo "k4: the browser test needs emscripten, node, npm and $chromium, and they cannot be installed" >&2
      exit 1
    fi
    build
    exec sh "$web/test/run.sh" "$out"
    ;;
  *) echo "usage: sh tools/web.sh build|test" >&2; exit 2 ;;
esac
