#!/usr/bin/env bash
# Renders the main window's states into PNG files under a real X display (Xvfb).
#   bash bench/screens/run.sh [OUTPUT_FOLDER]   (default: build/screens)
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-build/screens}"
program="build/bench/screens/korvane_screens"
if [ ! -x "$program" ]; then
  echo "run.sh: $program is not built (cmake --build build --target korvane_screens)" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null; then
  echo "run.sh: xvfb-run is missing (Debian package xvfb)" >&2
  exit 1
fi
# A laptop-sized screen; the window opens at its default 1280 x 790. The server listens on the
# abstract socket alone, leaving nothing in /tmp/.X11-unix.
exec xvfb-run -a -s "-nolisten unix -screen 0 1366x900x24" env QT_QPA_PLATFORM=xcb "$program" "$out"
