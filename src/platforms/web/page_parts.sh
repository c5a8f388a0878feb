#!/bin/sh
# page_parts.sh FOLDER OUT.js NAME...: the named files of FOLDER as a
# script that sets self.k4PageParts = { NAME: its bytes in base64, ... },
# from which the page saves itself as one file, also where it was opened
# from disk and the browser reads no files.
set -eu
folder=$1
out=$2
shift 2
{
  printf 'self.k4PageParts = {\n'
  for name in "$@"; do
    printf '  "%s": "' "$name"
    base64 -w0 "$folder/$name"
    printf '",\n'
  done
  printf '};\n'
} >"$out.tmp"
mv "$out.tmp" "$out"
