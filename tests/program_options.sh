#!/usr/bin/env bash
# The window program answers --help and --version without a display, and
# refuses an option it does not know, by name.
set -euo pipefail
program=$1
version=$2
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
"$program" --help | grep -q '^Usage: ombrix \[OPTION\]... \[FILE\]...$'
"$program" -h | grep -q -- '--version'
test "$("$program" --version)" = "ombrix $version"
status=0
err=$(QT_QPA_PLATFORM=offscreen "$program" --frobnicate 2>&1 >/dev/null) || status=$?
test "$status" -eq 2
grep -q -- 'unknown option --frobnicate' <<<"$err"
