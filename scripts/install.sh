#!/usr/bin/env bash
# Installs KORVANE in the self-contained layout that updates itself: builds what the program needs
# (as scripts/start.sh does), puts KORVANE, KORVANEUpdater, the CA list, the icon and assets/ into
# one folder (default ~/.local/opt/korvane) and writes a desktop entry that names the program there
# by its absolute path. The folder must belong to the user who runs KORVANE.
# Usage: bash scripts/install.sh [FOLDER]
set -euo pipefail
folder="${1:-${HOME:?}/.local/opt/korvane}"
case "$folder" in /*) ;; *) folder="$PWD/$folder" ;; esac
cd "$(dirname "$0")/.."
bash scripts/build.sh KORVANE KORVANEUpdater korvane_ca_bundle
exec cmake -DKORVANE_BUILD_DIR=build -DKORVANE_LAYOUT_DIR="$folder" -P cmake/InstallLayout.cmake
