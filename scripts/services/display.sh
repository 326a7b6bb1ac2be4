# Sourced by scripts/test: td_start_display / td_stop_display.
# A private X server (Xvfb) for the window tests, on a display number of its own.
# Exports TD_E2E_DISPLAY (":N") for the tests. Without Xvfb the window tests skip; under CI=true
# that fails the run here.

td_display_pid=""

td_start_display() {
  if ! command -v Xvfb >/dev/null; then
    if [[ "${CI:-}" == "true" ]]; then
      echo "display: Xvfb is not installed (scripts/install-deps)" >&2
      return 1
    fi
    echo "display: Xvfb is not installed; the window tests will skip" >&2
    return 0
  fi
  local fifo="$TD_RUN_DIR/display-number"
  mkfifo "$fifo"
  # -displayfd: the server picks a free display and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$fifo" >"$TD_RUN_DIR/xvfb.log" 2>&1 &
  td_display_pid=$!
  local number
  if ! read -r -t 30 number <"$fifo" || [[ -z "$number" ]]; then
    echo "display: Xvfb did not start:" >&2
    cat "$TD_RUN_DIR/xvfb.log" >&2 || true
    return 1
  fi
  export TD_E2E_DISPLAY=":$number"
  # Where the window tests leave their screenshots for CI to keep.
  export TD_ARTEFACTS_DIR="${TD_ARTEFACTS_DIR:-$build/artefacts}"
  mkdir -p "$TD_ARTEFACTS_DIR"
}

td_stop_display() {
  if [[ -n "$td_display_pid" ]]; then
    kill "$td_display_pid" 2>/dev/null || true
    wait "$td_display_pid" 2>/dev/null || true
  fi
}
