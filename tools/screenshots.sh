#!/bin/sh
# make screenshots: the README's pictures, each a scripted run of one of the
# example programs, photographed and squeezed (optipng) into doc/:
#   doc/terminal-image.png  kitty, where k4 shows the machine's own picture
#                           (the kitty graphics protocol)
#   doc/terminal.png        xterm, where k4 draws with characters (cells)
#   doc/window.png          k4 --window
#   doc/browser.png         the page in Chromium
#   doc/bounce.gif          bounce at --speed 40, recorded headless by
#                           --record (the same file on every run)
# The programs are typed in by `k4 FILE` with `run` after them; a picture
# is taken once the window has shown the same thing for a while.
#   sh tools/screenshots.sh [BUILD]     BUILD: the tree with k4 (build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
k4=$build/k4
out=$root/doc
web=${K4_WEB_OUT:-$root/build-web}
[ -x "$k4" ] || { echo "screenshots: no $k4 (make build)" >&2; exit 1; }
for tool in Xvfb xdotool import compare optipng xterm kitty node chromium; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshots: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/k4-screenshots-XXXXXX")
started=""
finish() {
  for pid in $started; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# A private X server; DISPLAY names it from then on.
start_x() {
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
  started="$started $!"
  for _ in $(seq 100); do
    grep -q . "$scratch/display" 2>/dev/null && [ "$(wc -l <"$scratch/display")" -ge 1 ] && break
    sleep 0.1
  done
  DISPLAY=:$(head -n 1 "$scratch/display")
  export DISPLAY
  xdotool getdisplaygeometry >/dev/null
}

# The example NAME with `run` after it, so that typing it in runs it.
running() {
  { cat "$root/examples/$1.txt"; printf 'run\n'; } >"$scratch/$1.txt"
  echo "$scratch/$1.txt"
}

# The window of the process PID (started in the background), once it shows.
window_of() {
  timeout 20 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n 1
}

# Photographs window WIN into FILE until eight pictures in a row, a quarter
# of a second apart, are the same (for up to 40 s).
settled_photo() {
  win=$1 file=$2 same=0
  import -window "$win" "png:$file"
  for _ in $(seq 160); do
    sleep 0.25
    import -window "$win" "png:$scratch/next.png"
    if [ "$(compare -metric AE "$file" "$scratch/next.png" null: 2>&1 || true)" = 0 ]; then
      same=$((same + 1))
      [ "$same" -ge 8 ] && return 0
    else
      same=0
      mv "$scratch/next.png" "$file"
    fi
  done
  echo "screenshots: $file never settled" >&2
  return 1
}

keep() {
  optipng -quiet -o7 -strip all "$1"
  cp "$1" "$out/$2"
  echo "screenshots: doc/$2 ($(identify -format '%wx%h' "$out/$2"), $(($(wc -c <"$out/$2") / 1024)) KB)"
}

# Each terminal and the window is started by its own process, ended after
# its picture.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# shoot NAME COMMAND...: starts COMMAND (a terminal or the window), takes
# doc/NAME.png of its window once the picture has settled, and ends it.
shoot() {
  name=$1
  shift
  "$@" </dev/null >"$scratch/$name.log" 2>&1 &
  pid=$!
  started="$started $pid"
  win=$(window_of "$pid")
  [ -n "$win" ] || { cat "$scratch/$name.log" >&2; exit 1; }
  settled_photo "$win" "$scratch/$name.png"
  keep "$scratch/$name.png" "$name.png"
  stop "$pid"
}

# bounce, recorded as the README shows how.
printf 'run\r' | "$k4" --headless --speed 40 --record "$scratch/bounce.gif" "$root/examples/bounce.txt"
cp "$scratch/bounce.gif" "$out/bounce.gif"
echo "screenshots: doc/bounce.gif ($(identify "$out/bounce.gif" | wc -l) frames, $(($(wc -c <"$out/bounce.gif") / 1024)) KB)"

start_x
# What the person running this may have set must not change the pictures.
unset TMUX STY K4_GRAPHICS COLORTERM K4_SHAPE

# kitty: the machine's own picture, enlarged twice, centred.
shoot terminal-image kitty --config NONE -o initial_window_width=720 -o initial_window_height=460 \
  -o remember_window_size=no -o enable_audio_bell=no -o background=black \
  "$k4" --graphics=kitty "$(running drawing)"

# xterm: blocks as half cells and text in the terminal's font, in true
# colour (COLORTERM=truecolor, as most terminals now say).
shoot terminal env LC_ALL=C.UTF-8 COLORTERM=truecolor xterm -tn xterm-256color \
  -fa "DejaVu Sans Mono" -fs 14 -geometry 40x25 -bg black -fg grey \
  -e "$k4" --graphics=cells "$(running drawing)"

# The window, at the scale it picks on a 1024x768 desktop (2x).
shoot window "$k4" --window "$(running colours)"

# The page, built as make web builds it, with the browser test's Node
# modules (puppeteer-core), installed the same way.
sh "$root/tools/web.sh" build >/dev/null
node_dir=$web/test-node
sh "$root/src/platforms/web/test/node_modules.sh" "$web"
NODE_PATH=$node_dir/node_modules node "$root/tools/screenshot_page.mjs" \
  "$web/page/index.html" "$(running banner)" "$scratch/browser.png"
keep "$scratch/browser.png" browser.png
