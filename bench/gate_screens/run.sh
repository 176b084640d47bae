#!/bin/bash
# Renders every picture of the gate's dialogs under a virtual X server and checks each file.
# Usage: run.sh <gate_screens program> <output folder>
# SCREEN=1366x768x24 shows a small laptop's screen.
set -euo pipefail
exec bash "$(dirname "$0")/../render_pictures.sh" "$1" "$2" "${SCREEN:-1366x768x24}" "" \
  retry update_available update_required update_progress update_unpacking update_failed update_refused version version_no_service
