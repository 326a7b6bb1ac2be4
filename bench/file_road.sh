#!/usr/bin/env bash
# Whole-process times on one generated snapshot file, in one run: simdjson's parse and walk of the
# bytes, `tunedesk-dev snapshot` (read and write back) and `tunedesk-dev analyse` (read and analyse).
# Each is run RUNS times; the fastest wall time and the peak memory are printed.
#   bench/file_road.sh BUILD_DIR [TABLES] [RUNS]
set -euo pipefail

build=${1:?usage: bench/file_road.sh BUILD_DIR [TABLES] [RUNS]}
tables=${2:-20000}
runs=${3:-5}
dir=$(mktemp -d "${TMPDIR:-/tmp}/tunedesk-road.XXXXXX")
trap 'rm -rf "$dir"' EXIT
file="$dir/snapshot.json"
"$build/bench/td_bench_make_snapshot" postgres "$tables" "$file"
echo "file: $tables tables, $(stat -c %s "$file") bytes"

measure() {
  local label=$1 best="" peak=0
  shift
  for ((k = 0; k < runs; k++)); do
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$dir/time" "$@" >/dev/null
    end=$(date +%s%N)
    read -r kb <"$dir/time"
    wall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    ((kb > peak)) && peak=$kb
  done
  printf '%-32s %7.3f s   %8d KB peak\n' "$label" "$best" "$peak"
}

measure "simdjson parse and walk" "$build/bench/td_bench_reference_parse" "$file"
measure "tunedesk-dev snapshot" "$build/tools/tunedesk-dev" snapshot "$file"
measure "tunedesk-dev analyse" "$build/tools/tunedesk-dev" analyse "$file" --now 2026-01-02T00:00:00Z
