#!/bin/sh
# make fuzz: builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS (default 60)
# from its seed corpus in fuzz/corpus/<name>/. The targets run side by side.
# New corpus entries and any crash file go to the build tree (FUZZ_BUILD,
# default build-fuzz); the seed corpora in the repository are only read.
#   FUZZ_SECONDS=600 FUZZ_TARGETS="machine convert" sh tools/fuzz.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"machine convert decoded_run terminal_input terminal_renderer program_file"}
sh "$root/tools/deps.sh" clang libclang-rt-dev

CC=clang CXX=clang++ cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DK4_FUZZ=ON -DK4_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
build_targets=""
for t in $targets; do build_targets="$build_targets fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$tree" -j "$(nproc 2>/dev/null || echo 2)" --target $build_targets

out=$tree/fuzz
pids=""
for t in $targets; do
  mkdir -p "$out/corpus-$t"
  dict=""
  [ -f "$root/fuzz/$t.dict" ] && dict="-dict=$root/fuzz/$t.dict"
  # shellcheck disable=SC2086
  "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$t-" $dict "$out/corpus-$t" "$root/fuzz/corpus/$t" >"$out/$t.log" 2>&1 &
  pids="$pids $!:$t"
done

status=0
for entry in $pids; do
  pid=${entry%%:*}
  t=${entry#*:}
  if wait "$pid"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz_$t: ${seconds} s, ${runs:-?} inputs, no finding"
  else
    status=1
    echo "fuzz_$t: FINDING (log: $out/$t.log)"
    grep -E 'ERROR|runtime error|invariant|renderer:|decoder:|input "|Test unit written' "$out/$t.log" | head -20
  fi
done
exit $status
