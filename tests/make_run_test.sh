#!/bin/sh
# make_run_test.sh SOURCE: `make run` builds k4 and what it loads (the
# window module) and none of the test suites, benchmarks or build-time
# tools of the package; `make test` still builds everything. The targets
# make run names are configured in a tree of their own, and what building
# them would build is read from the build system's own target graph.
set -eu
source=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
export CMAKE_GENERATOR="Unix Makefiles"
failed=0
fail() {
  echo "$*" >&2
  failed=1
}

plan=$(make --no-print-directory -s -n -C "$source" run BUILD="$tree/build" JOBS=2)
configure=$(printf '%s\n' "$plan" | grep '^cmake -S' || true)
build=$(printf '%s\n' "$plan" | grep '^cmake --build' || true)
[ "$(printf '%s\n' "$plan" | tail -1)" = "$tree/build/k4" ] || fail "make run does not end by starting k4: $plan"
[ "$(printf '%s\n' "$build" | grep -c .)" = 1 ] || fail "make run builds other than once: $plan"
case "$build" in
  *" --target "*) ;;
  *) fail "make run builds every target: $build" ;;
esac

# Everything building these targets builds: the closure of their
# dependencies in the generated Makefile2.
targets=$(printf '%s\n' "$build" | sed 's/.*--target//' | tr ' ' '\n' | grep -v '^-' | grep . |
  paste -sd '|' || true)
(cd "$source" && eval "$configure") >"$tree/configure.log" 2>&1 || { cat "$tree/configure.log" >&2; exit 1; }
built=$(awk -v wanted="$targets" '
  /^[^ #]+\.dir\/all: [^ ]+\.dir\/all$/ {
    from = $1; sub(/:$/, "", from); edges[from] = edges[from] " " $2
  }
  END {
    for (t in edges) if (t ~ ("/CMakeFiles/(" wanted ")\\.dir/all$")) todo[t] = 1
    do {
      more = 0
      for (t in todo) if (!(t in seen)) {
        seen[t] = 1; more = 1
        m = split(edges[t], to, " ")
        for (j = 1; j <= m; ++j) todo[to[j]] = 1
      }
    } while (more)
    for (t in seen) { sub(/\.dir\/all$/, "", t); sub(/.*\//, "", t); print t }
  }' "$tree/build/CMakeFiles/Makefile2" | sort)

for wanted in k4 k4_window_module; do
  printf '%s\n' "$built" | grep -qx "$wanted" || fail "make run does not build $wanted: $built"
done
unwanted=$(printf '%s\n' "$built" | grep -E '_tests$|test|bench|gtest|gmock|icons|rdynamic|fuzz' || true)
[ -z "$unwanted" ] || fail "make run builds more than k4 needs:" $unwanted

# make test builds the whole tree before it runs the suites.
test_build=$(make --no-print-directory -s -n -C "$source" test BUILD="$tree/build" JOBS=2 |
  grep '^cmake --build' | head -1)
case "$test_build" in
  *--target*|"") fail "make test does not build everything: $test_build" ;;
esac
exit $failed
