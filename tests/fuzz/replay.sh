#!/bin/sh
# Runs a fuzz target on every file of the given folders, once each (ctest's replay of the seed
# corpus and the saved findings). Usage: replay.sh <target program> <folder>...
set -eu
program=$1
shift
files=$(find "$@" -type f ! -name README.md | sort)
# No file at all would start a fuzzing run without end instead of a replay.
[ -n "$files" ] || { echo "replay.sh: no input in $*" >&2; exit 1; }
# shellcheck disable=SC2086  # corpus file names are plain (hex digests and short words)
exec "$program" $files
