#!/usr/bin/env bash
# Checks that a change left every rendered cell and every saved history byte as they were.
#
#   bash bench/tracklist/check_same.sh REFERENCE_FOLDER [BENCH_PROGRAM]
#
# Runs the cases that dump (intake, search, restore, first start) with --dump into a new folder.
# When REFERENCE_FOLDER does not exist yet, that dump becomes the reference (take it on the code
# before the change); otherwise the new dump is compared with it, file by file, and the script
# exits non-zero on any difference, showing the first lines that differ.
set -euo pipefail
reference="$(realpath -m "${1:?usage: check_same.sh REFERENCE_FOLDER [BENCH_PROGRAM]}")"
program="$(realpath -m "${2:-$(dirname "$0")/../../build/bench/tracklist/bench_tracklist}")"
if [ ! -x "$program" ]; then
  echo "check_same.sh: $program is not built (cmake --build build --target bench_tracklist)" >&2
  exit 1
fi
cases='BM_IntakeAllRows|BM_FilterKeystroke|BM_RestoreHistory|BM_FirstStart'
dump() {
  if ! "$program" --benchmark_filter="$cases" --dump="$1" >"$1.log" 2>&1; then
    echo "check_same.sh: the benchmark failed; its output is in $1.log" >&2
    exit 1
  fi
  rm -f "$1.log"
}
if [ ! -e "$reference" ]; then
  dump "$reference"
  echo "check_same.sh: reference written to $reference ($(ls "$reference" | wc -l) files)"
  exit 0
fi
fresh="$(mktemp -d "${TMPDIR:-/tmp}/korvane-dump.XXXXXX")"
trap 'rm -rf "$fresh"' EXIT
dump "$fresh"
status=0
while IFS= read -r name; do
  echo "only in one dump: $name"
  status=1
done < <( (ls "$reference"; ls "$fresh") | sort | uniq -u)
for file in "$reference"/*; do
  name="$(basename "$file")"
  [ -e "$fresh/$name" ] || continue
  if cmp -s "$file" "$fresh/$name"; then
    echo "same: $name"
  else
    echo "DIFFERENT: $name"
    diff "$file" "$fresh/$name" | head -20 || true
    status=1
  fi
done
exit $status
