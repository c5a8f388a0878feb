#!/bin/sh
# The browser build and its test.
#   sh tools/web.sh build   builds the page into build-web/page/, alone there:
#                           the folder to publish (index.html, k4.js, k4.wasm
#                           and the rest). What builds and tests it (CMake's
#                           files, giflib's sources, the test's results and
#                           Node modules) stays beside it in build-web/.
#   sh tools/web.sh test    builds it and runs the browser test in Chromium;
#                           installs what is missing, and fails without it
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${K4_WEB_OUT:-$root/build-web}
page=$out/page
web=$root/src/platforms/web
chromium=${K4_CHROMIUM:-/usr/bin/chromium}
# Debian's emscripten finds its JavaScript tools (acorn) only here when the
# node on PATH is not Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# giflib's sources, for the page's recordings: those of the Debian package
# the native build links (the same version where the archive still has
# it), fetched once into $out/giflib with apt-get source and unpacked with
# Debian's patches. apt works on lists of its own in a scratch folder, so
# the machine's package lists and sources stay as they are.
giflib_source() {
  [ -f "$out/giflib/egif_lib.c" ] && return 0
  command -v dpkg-source >/dev/null 2>&1 || sh "$root/tools/deps.sh" dpkg-dev
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
  apt=$out/giflib-apt
  rm -rf "$apt" "$out/giflib"
  mkdir -p "$apt/lists/partial" "$apt/source"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main"
  } >"$apt/sources.list"
  set -- -qq -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
  apt-get "$@" update
  version=$(dpkg-query -W -f='${source:Version}' libgif7 2>/dev/null || true)
  (cd "$apt/source" &&
    { { [ -n "$version" ] && apt-get "$@" source --download-only "giflib=$version"; } ||
      apt-get "$@" source --download-only giflib; })
  # apt checked the files against the archive's signed index.
  dpkg-source --no-check -x "$apt"/source/giflib_*.dsc "$out/giflib" >/dev/null
  rm -rf "$apt"
  [ -f "$out/giflib/egif_lib.c" ] || { echo "k4: giflib's sources could not be fetched" >&2; exit 1; }
}

build() {
  if ! command -v emcmake >/dev/null 2>&1; then
    sh "$root/tools/deps.sh" emscripten
  fi
  mkdir -p "$out"
  giflib_source
  generator=""
  command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
  # shellcheck disable=SC2086
  emcmake cmake -S "$web" -B "$out/cmake" $generator -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DK4_WEB_OUT="$page" -DK4_GIFLIB_SOURCE="$out/giflib" >/dev/null
  cmake --build "$out/cmake"
  echo "k4: the page is $page/index.html (publish the folder $page)"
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
