#!/bin/bash
# Renders every picture of the gate's dialogs under a virtual X server and checks each file.
# Usage: run.sh <gate_screens program> <output folder>
set -euo pipefail
program=$1
out=$2
command -v xvfb-run >/dev/null || { echo "missing tool: xvfb-run (install it: bash scripts/setup.sh)" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
# The dialogs' own platform, not the offscreen one the test environment may have set.
# SCREEN=1366x768x24 shows a small laptop's screen.
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 ${SCREEN:-1366x768x24}" "$program" "$out"
expected=(retry update_available update_required update_progress update_failed version version_no_service)
for name in "${expected[@]}"; do
  file="$out/$name.png"
  [[ -s "$file" ]] || { echo "not written: $file" >&2; exit 1; }
  [[ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || { echo "not a PNG: $file" >&2; exit 1; }
done
echo "pictures in $out"
