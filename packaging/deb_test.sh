#!/bin/sh
# deb_test.sh BUILD: packs the tree BUILD with CPack into a temporary folder
# and checks the packages (deb_check.sh).
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/k4-deb-XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$dir" >"$dir/cpack.log" 2>&1 ||
  { cat "$dir/cpack.log" >&2; exit 1; }
sh "$here/deb_check.sh" "$dir"
