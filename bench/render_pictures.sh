#!/bin/bash
# Runs a picture program under a virtual X server and checks that each named picture was written
# as a PNG file.
# Usage: render_pictures.sh <program> <output folder> <screen, e.g. 1366x768x24> "<tools it needs>" <picture name>...
set -euo pipefail
program=$1
out=$2
screen=$3
tools=$4
shift 4
for tool in xvfb-run $tools; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (install it: bash scripts/setup.sh)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
# The dialogs' own platform, not the offscreen one the test environment may have set.
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 $screen" "$program" "$out"
for name in "$@"; do
  file="$out/$name.png"
  [[ -s "$file" ]] || { echo "not written: $file" >&2; exit 1; }
  # A PNG file starts with its eight-byte signature.
  [[ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || { echo "not a PNG: $file" >&2; exit 1; }
done
echo "pictures in $out"
