#!/usr/bin/env bash
# Starts the program under a virtual X server, waits for its window titled
# "Ombrix", presses Esc in it and expects the program to end with status 0.
# Usage: smoke_xvfb.sh path/to/ombrix
set -euo pipefail

# Runs inside the virtual display (the script calls itself there).
inside() {
  local program=$1
  # In a sanitizer build, leaks of the X display's system libraries are not ours.
  export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_xcb.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  QT_QPA_PLATFORM=xcb "$program" &
  local pid=$!
  local window
  if ! window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Ombrix$' | head -n 1) || [ -z "$window" ]; then
    echo "FAILED: no window titled Ombrix appeared"
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  echo "found window $window titled $(xdotool getwindowname "$window")"
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers Escape
  if ! timeout 30 tail --pid="$pid" -f /dev/null; then
    echo "FAILED: the program did not end after Esc"
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  local status=0
  wait "$pid" || status=$?
  echo "the program ended with status $status"
  exit "$status"
}

if [ "${1:-}" = --inside ]; then
  inside "$2"
fi

program=${1:?usage: smoke_xvfb.sh path/to/ombrix}
if ! command -v xvfb-run >/dev/null; then
  echo "SKIPPED: xvfb-run is not installed (Debian package xvfb)"
  exit 77
fi
command -v xdotool >/dev/null || { echo "FAILED: xdotool is not installed (scripts/install-deps adds it)"; exit 1; }

xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$program"
