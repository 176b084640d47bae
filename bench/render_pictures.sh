#!/bin/bash
# Runs a picture program under a virtual X server and checks that each named picture was written
# as a PNG file.
# Usage: render_pictures.sh <program> <output folder> <screen, e.g. 1366x768x24> "<tools it needs>" <picture name>...
#
# The X server picks a free display itself, lets in only the holder of a cookie made here, and
# listens on the abstract socket alone; the program gets a runtime folder of its own. Both go
# when the script ends, so nothing of a run is left in /tmp.
set -euo pipefail
program=$1
out=$2
screen=$3
tools=$4
shift 4
for tool in Xvfb xauth mcookie $tools; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (install it: bash scripts/setup.sh)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/korvane-pictures-XXXXXX")
XVFB_PID=
finish() {
  if [[ -n $XVFB_PID ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap finish EXIT

# The server reads every cookie of its file whatever display it names.
cookie=$(mcookie)
: >"$runtime/server-cookie"
: >"$runtime/cookie"
xauth -q -f "$runtime/server-cookie" add :0 . "$cookie"
coproc XVFB { exec Xvfb -displayfd 1 -nolisten tcp -nolisten unix -auth "$runtime/server-cookie" \
  -screen 0 "$screen" 2>"$runtime/xvfb.log"; }
# The display's number comes once the server takes clients.
display=
read -r -t 60 display <&"${XVFB[0]}" || true
if [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "Xvfb did not start: $(cat "$runtime/xvfb.log")" >&2
  exit 1
fi
xauth -q -f "$runtime/cookie" add ":$display" . "$cookie"

# The dialogs' own platform, not the offscreen one the test environment may have set.
env -u QT_QPA_PLATFORM DISPLAY=":$display" XAUTHORITY="$runtime/cookie" XDG_RUNTIME_DIR="$runtime" \
  "$program" "$out"
for name in "$@"; do
  file="$out/$name.png"
  [[ -s "$file" ]] || { echo "not written: $file" >&2; exit 1; }
  # A PNG file starts with its eight-byte signature.
  [[ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || { echo "not a PNG: $file" >&2; exit 1; }
done
echo "pictures in $out"
