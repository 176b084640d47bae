#!/usr/bin/env bash
# Sets up, builds what the start needs (KORVANE, the updater it hands updates to, and what they
# link) and starts KORVANE. The tests and benchmarks are built by scripts/check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh KORVANE KORVANEUpdater
exec build/app/KORVANE "$@"
