#!/bin/bash
# Renders every dialog picture under a virtual X server and checks that each file was written.
# Usage: run.sh <dialog_screens program> <output folder>
# SCREEN=1366x768x24 shows a small laptop's screen.
set -euo pipefail
exec bash "$(dirname "$0")/../render_pictures.sh" "$1" "$2" "${SCREEN:-1600x1000x24}" "sox flac" \
  editor_info editor_analysis editor_info_minimum batch_tag batch_cover rename_template rename_prefix
