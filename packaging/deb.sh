#!/bin/sh
# make deb: the Debian packages k4 and k4-window, built in a tree of their
# own with Debian's build flags and checked (deb_check.sh).
#   sh packaging/deb.sh [BUILD [OUT]]   BUILD: build-deb, OUT: the top folder
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}
out=${2:-$root}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
sh "$root/tools/deps.sh" dpkg-dev file lintian man-db

cd "$root"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)"
cmake --build "$build" -j "$jobs"

packages=$build/packages
rm -rf "$packages"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$packages"
sh "$root/packaging/deb_check.sh" "$packages"
rm -f "$out"/k4_*.deb "$out"/k4-window_*.deb
cp "$packages"/k4_*.deb "$packages"/k4-window_*.deb "$out"/
echo "k4: $(cd "$out" && ls k4_*.deb k4-window_*.deb | tr '\n' ' ')in $out"
echo "k4: install with: sudo apt install ./k4_*.deb ./k4-window_*.deb"
