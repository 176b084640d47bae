#!/bin/bash
# Renders every dialog picture under a virtual X server and checks that each file was written.
# Usage: run.sh <dialog_screens program> <output folder>
set -euo pipefail
program=$1
out=$2
for tool in xvfb-run sox flac; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (install it: bash scripts/setup.sh)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
# The dialogs' own platform, not the offscreen one the test environment may have set.
# SCREEN=1366x768x24 shows a small laptop's screen.
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 ${SCREEN:-1600x1000x24}" "$program" "$out"
expected=(editor_info editor_analysis editor_info_minimum batch_tag batch_cover rename_template rename_prefix)
for name in "${expected[@]}"; do
  file="$out/$name.png"
  [[ -s "$file" ]] || { echo "not written: $file" >&2; exit 1; }
  # A PNG file starts with its eight-byte signature.
  [[ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || { echo "not a PNG: $file" >&2; exit 1; }
done
echo "pictures in $out"
