#!/bin/sh
# make bench: builds k4, k4_bench and k4_measure in the build tree given as
# $1 (default build; Release or RelWithDebInfo) and prints every figure with
# its unit: the Google Benchmark table and its summary against the targets,
# then what only the real process shows: start-up to the first prompt in a
# terminal, peak memory of a session storing 6,501 lines, key-to-echo
# latency, and idle CPU at the prompt in tmux over 10 seconds; last the
# window's figures under a private Xvfb (k4_window_bench).
#   BENCH_ARGS="--benchmark_filter=Run" sh tools/bench.sh build
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-build}
case $tree in /*) ;; *) tree=$root/$tree ;; esac
sh "$root/tools/deps.sh" libbenchmark-dev tmux xvfb xdotool

type=""
if [ -f "$tree/CMakeCache.txt" ]; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$tree/CMakeCache.txt")
  case $type in
    Release | RelWithDebInfo) ;;
    *) echo "bench: $tree is a $type build; benchmarks need Release or RelWithDebInfo" >&2; exit 1 ;;
  esac
fi
# (Re)configured so that a tree made before Google Benchmark was installed
# picks it up.
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=${type:-RelWithDebInfo} >/dev/null
if ! cmake --build "$tree" -j "$(nproc 2>/dev/null || echo 2)" --target k4 k4_bench k4_measure k4_window_bench \
    >"$tree/bench-build.log" 2>&1; then
  tail -n 30 "$tree/bench-build.log" >&2
  exit 1
fi

# shellcheck disable=SC2086
"$tree/k4_bench" --benchmark_color=false ${BENCH_ARGS:-}

echo
echo "The k4 process:"
status=0
"$tree/k4_measure" startup "$tree/k4" 20 || status=1
"$tree/k4_measure" frames "$tree/k4" 10 || status=1
"$tree/k4_measure" rss "$tree/k4" || status=1
"$tree/k4_measure" latency "$tree/k4" 200 || status=1

# Idle CPU: k4 in a detached tmux pane, at the prompt after its pause, its
# time on a CPU read from /proc over 10 seconds.
if command -v tmux >/dev/null 2>&1; then
  sock=k4-bench-$$
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 30 "exec '$tree/k4'"
  sleep 2
  pid=$(tmux -L "$sock" list-panes -F '#{pane_pid}')
  if tmux -L "$sock" capture-pane -p | grep -q '^ *\]'; then
    cpu_ns() { awk '{print $1}' "/proc/$pid/schedstat"; }
    t0=$(cpu_ns)
    sleep 10
    t1=$(cpu_ns)
    awk -v a="$t0" -v b="$t1" 'BEGIN {
      p = (b - a) / 1e9 / 10 * 100
      printf "idle CPU at the prompt (terminal in tmux, 10 s): %.3f %% of one core (%.2f ms on a CPU) %s\n",
             p, (b - a) / 1e6, (p < 0.5 ? "ok target < 0.5 %" : "MISS target < 0.5 %") }'
  else
    echo "idle CPU: k4 showed no prompt in tmux"
    status=1
  fi
  tmux -L "$sock" kill-server 2>/dev/null || true
else
  echo "idle CPU: tmux is not installed (make test-deps installs it)"
fi
echo
"$tree/k4_window_bench" "$tree/k4" --benchmark_color=false || status=1
exit $status
