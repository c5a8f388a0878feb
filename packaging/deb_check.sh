#!/bin/sh
# deb_check.sh DIR: checks the packages k4_*.deb and k4-window_*.deb in DIR.
# lintian finds no error and no warning but those explained below; both
# packages, unpacked with dpkg-deb -x into DIR/root, run from there: the
# version, a headless run, each example program, the window (SDL's dummy
# driver, so no display is needed) and the manual page.
set -eu

dir=$1
fail() { echo "deb_check: $*" >&2; exit 1; }

set -- "$dir"/k4_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one k4_*.deb in $dir"
k4_deb=$1
set -- "$dir"/k4-window_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one k4-window_*.deb in $dir"
window_deb=$1

version=$(dpkg-deb -f "$k4_deb" Version)
[ "$(dpkg-deb -f "$window_deb" Version)" = "$version" ] || fail "the two packages differ in version"

# What depends on what: the terminal never needs SDL; the window needs SDL
# and the k4 it was built with.
k4_depends=$(dpkg-deb -f "$k4_deb" Depends)
window_depends=$(dpkg-deb -f "$window_deb" Depends)
case "$k4_depends" in *libsdl2*) fail "k4 depends on SDL: $k4_depends" ;; esac
case "$k4_depends" in *libc6*) ;; *) fail "k4's dependencies were not computed: $k4_depends" ;; esac
case "$k4_depends" in *libgif7*) ;; *) fail "k4 does not depend on giflib (--record): $k4_depends" ;; esac
case "$window_depends" in *libsdl2-2.0-0*) ;; *) fail "k4-window does not depend on SDL: $window_depends" ;; esac
case "$window_depends" in "k4 (= $version)"*|*", k4 (= $version)"*) ;;
  *) fail "k4-window does not depend on k4 (= $version): $window_depends" ;; esac

# Each file in its package.
k4_files=$(dpkg-deb -c "$k4_deb" | awk '{print $6}')
window_files=$(dpkg-deb -c "$window_deb" | awk '{print $6}')
for want in ./usr/bin/k4 ./usr/share/man/man1/k4.1.gz ./usr/share/doc/k4/copyright \
            ./usr/share/doc/k4/changelog.gz ./usr/share/doc/k4/README.md; do
  printf '%s\n' "$k4_files" | grep -qx "$want" || fail "k4 lacks $want"
done
printf '%s\n' "$k4_files" | grep -q '^\./usr/share/doc/k4/examples/.*\.txt$' || fail "k4 lacks the examples"
printf '%s\n' "$k4_files" | grep -E '^\./usr/(lib/|share/(applications|icons)/).' &&
  fail "k4 holds what belongs to the window (above)"
printf '%s\n' "$window_files" | grep -q '/k4/k4-window\.so$' || fail "k4-window lacks the module"
printf '%s\n' "$window_files" | grep -qx ./usr/share/doc/k4-window/copyright || fail "k4-window lacks its copyright"

# lintian: no error; a warning only where it is explained here.
#  - maintscript-calls-ldconfig: a tree configured for /usr/local puts the
#    module straight into lib/k4, where CPack takes it for a public library
#    and writes postinst/postrm scripts that call ldconfig. make deb
#    configures for /usr: the module goes to lib/<triplet>/k4 and the
#    packages have no maintainer scripts.
# (The desktop entry's command, k4, lies in the package k4: k4-window's
# override, packaging/k4-window.lintian-overrides, says so.)
allowed=""
printf '%s\n' "$window_files" | grep -q '^\./usr/lib/k4/k4-window\.so$' && allowed="maintscript-calls-ldconfig"
report=$(lintian --tag-display-limit 0 "$k4_deb" "$window_deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$report" ] && printf '%s\n' "$report"
bad=$(printf '%s\n' "$report" | awk -v allowed=" $allowed " '
  /^E: / { print; next }
  /^W: / { tag = $3; if (index(allowed, " " tag " ") == 0) print }')
[ -z "$bad" ] || fail "lintian: $bad"

root=$dir/root
rm -rf "$root"
dpkg-deb -x "$k4_deb" "$root"
dpkg-deb -x "$window_deb" "$root"
k4=$root/usr/bin/k4

out=$("$k4" --version)
case "$out" in *"$version"*) ;; *) fail "k4 --version says: $out" ;; esac

out=$(printf '10 print "from the package"\rrun\r' | "$k4" --headless --screen-text -)
printf '%s\n' "$out" | grep -q '^from the package *$' || fail "headless run: $out"

for example in "$root"/usr/share/doc/k4/examples/*.txt; do
  out=$(printf 'run\r' | "$k4" --headless --screen-text - "$example") || fail "$example: status $?"
  case "$out" in *"?Syntax Error"*|*"Out of memory"*) fail "$example: $out" ;; esac
done

out=$(printf '10 print "in the window"\rrun\r' |
      SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$k4" --window --screen-text -) || fail "the window: status $?"
printf '%s\n' "$out" | grep -q '^in the window *$' || fail "the window: $out"

manual=$(MANWIDTH=80 man --warnings -P cat -l "$root/usr/share/man/man1/k4.1.gz" 2>"$dir/man.err")
[ ! -s "$dir/man.err" ] || fail "man: $(cat "$dir/man.err")"
printf '%s\n' "$manual" | grep -q '^NAME' || fail "man -l shows no NAME section"
printf '%s\n' "$manual" | grep -q -- '--headless' || fail "man -l shows no --headless"

echo "deb_check: $(basename "$k4_deb") and $(basename "$window_deb") are sound"
