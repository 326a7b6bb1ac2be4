#!/usr/bin/env bash
# The real window on generated PostgreSQL snapshot files of 2,000, 20,000 and 100,000 tables (or
# the sizes given), under an X server of its own: prints, per file, open-to-list time, the severity
# filter and Settings-and-back times, the largest main-loop stall and both processes' peak memory.
#   bench/window_bench.sh [BUILD_DIR] [--program PATH] [--limit SECONDS] [TABLES...]
# BUILD_DIR (default: build) must have been built with the page of ui/ and the benchmarks
# (cmake --build BUILD_DIR --target td_bench_window quarl-tunedesk-test). --program measures
# another build's test program with the same driver; --limit caps each step (default 120 s).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [[ $# -gt 0 && $1 != -* && ! $1 =~ ^[0-9]+$ ]]; then
  build=$(cd "$1" && pwd)
  shift
fi
bench="$build/bench/td_bench_window"
[[ -x $bench ]] || { echo "build td_bench_window first ($bench)" >&2; exit 1; }

export TD_RUN_DIR
TD_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tunedesk-window-bench.XXXXXX")
chmod 755 "$TD_RUN_DIR"
source "$root/scripts/services/display.sh"
cleanup() {
  td_stop_display || true
  rm -rf "$TD_RUN_DIR"
}
trap cleanup EXIT
td_start_display
[[ -n ${TD_E2E_DISPLAY:-} ]] || { echo "no X server (install Xvfb: scripts/install-deps)" >&2; exit 1; }
"$bench" "$@"
