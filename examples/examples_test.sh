#!/bin/sh
# examples_test.sh K4 [--update]: each example program, loaded with
# `k4 FILE` and run headless, ends with the screen of the PNG beside it,
# pixel for pixel; every line loads without a complaint; the file is what
# --save writes of the program it loads; the browser page's list of them
# reads back. --update writes the PNGs instead.
set -eu

k4=$1
update=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/k4-examples-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

failures=0
fail() { echo "not ok - $name: $*"; failures=$((failures + 1)); }

for program in "$here"/*.txt; do
  name=$(basename "$program" .txt)
  head -n 1 "$program" | grep -q '^[0-9]* print "' || { fail "the first line does not print what it is"; continue; }
  # Every example ends by itself: run is typed after the file.
  if ! printf 'run\r' | timeout 60 "$k4" --headless --screen-png "$scratch/$name.png" \
      --screen-text "$scratch/$name.screen" "$program" 2>"$scratch/$name.err"; then
    fail "k4 failed: $(cat "$scratch/$name.err")"
    continue
  fi
  if grep -q -e '?Syntax Error' -e 'Out of memory' "$scratch/$name.screen"; then
    fail "a line was refused:"
    cat "$scratch/$name.screen"
    continue
  fi
  timeout 60 "$k4" --headless --save "$scratch/$name.saved" "$program" </dev/null
  cmp -s "$program" "$scratch/$name.saved" || fail "--save writes it otherwise: $(diff "$program" "$scratch/$name.saved" | head -5)"
  if [ "$update" = --update ]; then
    cp "$scratch/$name.png" "$here/$name.png"
    echo "wrote $here/$name.png"
    continue
  fi
  [ -f "$here/$name.png" ] || { fail "no $name.png beside it"; continue; }
  differ=$(compare -metric AE "$here/$name.png" "$scratch/$name.png" null: 2>&1 || true)
  if [ "$differ" != 0 ]; then
    cp "$scratch/$name.png" "${TMPDIR:-/tmp}/k4-example-$name.png"
    fail "$differ pixels differ from $name.png (got ${TMPDIR:-/tmp}/k4-example-$name.png)"
    continue
  fi
  echo "ok - $name"
done
# The list the browser page offers them from (web.cmake) writes and reads back.
if cmake -DOUT="$scratch/web" -DPROGRAMS="$here" -P "$here/list.cmake" >"$scratch/list.log" 2>&1; then
  echo "ok - the page's list"
else
  name=list fail "$(cat "$scratch/list.log")"
fi
[ "$failures" -eq 0 ]
