#!/usr/bin/env bash
# Sets up, builds and starts KORVANE.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/app/KORVANE ]; then
  exec build/app/KORVANE "$@"
fi
echo "KORVANE: the libraries are built; the application entry does not exist yet, so there is nothing to start."
