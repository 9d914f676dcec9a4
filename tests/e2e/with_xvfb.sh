#!/usr/bin/env bash
# Runs a command on a private Xvfb display inside its own D-Bus session, like
# `xvfb-run -a dbus-run-session -- cmd`, but with the display number chosen by Xvfb itself
# (-displayfd): two runs started at the same moment can never share or lose a display.
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/ulvetra-xvfb-XXXXXX")
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1600x1050x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
read -r number <"$dir/display" || { cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
dbus-run-session -- "$@"
