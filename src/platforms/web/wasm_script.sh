#!/bin/sh
# wasm_script.sh WASM OUT.js: the wasm as a script, for pages opened from
# disk (file://), where the browser fetches no files but runs scripts.
set -eu
{
  printf 'self.k4WasmBase64 = "'
  base64 -w0 "$1"
  printf '";\n'
} >"$2.tmp"
mv "$2.tmp" "$2"
