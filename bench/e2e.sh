#!/usr/bin/env bash
# Figures of the real program under Xvfb: start-up time, memory of the whole
# process tree, host-to-page channel throughput, frame time with the Overview
# open on busy agents. Usage: bench/e2e.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export CORVANE_BIN="$PWD/$build/corvane" GTK_A11Y=none NO_AT_BRIDGE=1
[ -x "$CORVANE_BIN" ] || { echo "bench e2e: $CORVANE_BIN is not built"; exit 1; }
echo "== e2e window"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/window.mjs 2>/dev/null | grep -E "^(start-up|memory|channel|baseline|ratio)"
echo "== e2e overview"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/overview.mjs 2>/dev/null | grep -E "^(baseline|frame time|ratio)"
echo "== e2e idle"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/idle.mjs 2>/dev/null | grep -E "^(idle|ratio)"
