#!/bin/sh
# The browser build and its test.
#   sh tools/web.sh build   builds build-web/ (index.html, k4.js, k4.wasm)
#   sh tools/web.sh test    builds it and runs the browser test in Chromium;
#                           installs what is missing, and fails without it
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
    # Installs what is missing; a test that cannot run is a failure.
    sh "$root/tools/deps.sh" emscripten chromium
    # npm may come with a Node.js from elsewhere; Debian's is installed only
    # where there is none.
    command -v npm >/dev/null 2>&1 || sh "$root/tools/deps.sh" npm
    for tool in emcc node npm; do
      command -v "$tool" >/dev/null 2>&1 || { echo "k4: the browser test needs $tool" >&2; exit 1; }
    done
    [ -x "$chromium" ] || { echo "k4: the browser test needs $chromium" >&2; exit 1; }
    build
    exec sh "$web/test/run.sh" "$out"
    ;;
  *) echo "usage: sh tools/web.sh build|test" >&2; exit 2 ;;
esac
