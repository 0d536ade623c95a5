#!/usr/bin/env bash
# Runs every benchmark program of a build folder; each prints its own figures.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  # Start-up needs a display: bench/e2e.sh runs it under Xvfb.
  [ "${b##*/}" = bench_startup ] && continue
  echo "== ${b##*/}"
  "$b"
done
page=$(dirname "$0")/../page
if [ -f "$page/dist/index.html" ]; then
  echo "== page first load"
  node "$page/scripts/first_load.mjs" "$page/dist"
fi
if [ -x bench/e2e.sh ]; then bash bench/e2e.sh "$build"; fi
