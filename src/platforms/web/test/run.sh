#!/bin/sh
# run.sh OUT: the browser test of the page built in OUT/page, in Chromium.
# Results go to OUT/test and Node modules to OUT/test-node, never into the
# page's folder or the source tree. The native
# k4 that gives the reference pictures is K4_BIN, else build/k4, else one
# built in OUT/native.
set -eu

out=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
node_dir=$out/test-node

sh "$here/node_modules.sh" "$out"

k4=${K4_BIN:-$root/build/k4}
if [ ! -x "$k4" ]; then
  cmake -S "$root" -B "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$out/native" --target k4 -j "$(nproc 2>/dev/null || echo 2)"
  k4=$out/native/k4
fi

NODE_PATH="$node_dir/node_modules" K4_BIN="$k4" K4_WEB_OUT="$out" K4_WEB_PAGE="$out/page" \
  node "$here/browser_test.mjs"
