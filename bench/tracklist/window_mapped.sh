#!/usr/bin/env bash
# Time from the start of the real program to its window mapped, with an empty history in a fresh
# home, under a virtual X server of its own. Prints each run and then min/median/max in ms.
#
#   bash bench/tracklist/window_mapped.sh [RUNS] [PROGRAM]     (default: 10 runs of build/app/KORVANE)
#
# Every run gets new, empty home, settings, data, runtime and temporary folders, so nothing of an
# earlier run (history, settings, the single-instance socket) is found. The clock starts right
# before the program is started and stops when the X server tells that a top-level window was
# mapped (xev watching the root window); the program is then ended.
set -euo pipefail
runs="${1:-10}"
program="$(realpath -m "${2:-$(dirname "$0")/../../build/app/KORVANE}")"
[ -x "$program" ] || { echo "window_mapped.sh: $program is not built" >&2; exit 1; }
for tool in Xvfb xev stdbuf; do
  command -v "$tool" >/dev/null || { echo "window_mapped.sh: $tool is missing (Debian: xvfb, x11-utils, coreutils)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-mapped.XXXXXX")"
xvfb_pid=""
watch_pid=""
program_pid=""
cleanup() {
  for pid in "$program_pid" "$watch_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb writes the number it took.
Xvfb -displayfd 3 -screen 0 1366x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"

times=()
for run in $(seq "$runs"); do
  home="$work/run-$run"
  mkdir -p "$home/config" "$home/data" "$home/tmp" "$home/runtime"
  chmod 700 "$home/runtime"
  mkfifo "$home/events"
  DISPLAY="$display" stdbuf -oL xev -root -event substructure >"$home/events" 2>/dev/null &
  watch_pid=$!
  exec 4<"$home/events"
  # xev has selected its events once it printed nothing yet and answers: give it a moment.
  sleep 0.3
  start=$EPOCHREALTIME
  env -i PATH="$PATH" DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LANG=C.UTF-8 \
    "$program" >"$home/out.log" 2>&1 &
  program_pid=$!
  mapped=""
  while IFS= read -r -t 30 line <&4; do
    if [[ "$line" == MapNotify* ]]; then mapped=$EPOCHREALTIME; break; fi
  done
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  kill "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  watch_pid=""
  exec 4<&-
  if [ -z "$mapped" ]; then
    echo "run $run: no window was mapped within 30 s; the program said:" >&2
    cat "$home/out.log" >&2
    exit 1
  fi
  ms=$(awk -v a="$start" -v b="$mapped" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  echo "run $run: $ms ms"
  times+=("$ms")
  rm -rf "$home"
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "start to window mapped: min %.1f ms, median %.1f ms, max %.1f ms (%d runs)\n", v[1], median, v[NR], NR }'
