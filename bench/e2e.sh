#!/usr/bin/env bash
# Figures of the real program under Xvfb, each beside its baseline from the
# same run: start-up to the window mapped, its first frame and the shell's
# first prompt against a VTE terminal, xterm and the same xterm.js in a bare
# web view, pane
# throughput, key to echo, bridge round trip and the process tree's private
# memory (bench/window.mjs), key to pixels beside xterm and the bare xterm.js
# view with the key path's hops and many busy panes (bench/keys.sh), frame
# time with the Overview open on busy agents, idle cost, the Changes panel's
# first paint after its data, the main thread during a 32 MiB copy and
# paste, and the answers to large and malformed messages with the memory
# the window process keeps after them. Usage: bench/e2e.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export CORVANE_BIN="$PWD/$build/corvane" GTK_A11Y=none NO_AT_BRIDGE=1
[ -x "$CORVANE_BIN" ] || { echo "bench e2e: $CORVANE_BIN is not built"; exit 1; }
# CORVANE_BENCH_BEFORE=<an earlier build's corvane> runs that build in the
# same interleaved start-up rounds. The bare view drawing the same prompt
# (bench/keys.sh --tools builds it) runs in them as well.
bash bench/keys.sh "$build" --tools >/dev/null
[ -x "$build/bench-keys/start/wkbench" ] && export CORVANE_BENCH_BARE_VIEW="$PWD/$build/bench-keys/start/wkbench"
startup() {
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$build/bench_startup" "$CORVANE_BIN" "$@" 2>/dev/null |
    grep -E "^start-up"
}
if [ -x "$build/bench_startup" ]; then
  echo "== start-up"
  startup
  # Everything pinned to two cores while the others are kept busy (at the
  # lowest priority, so the machine's other work is not held up).
  cores=$(nproc)
  if [ "$cores" -gt 2 ] && command -v stress-ng >/dev/null && command -v taskset >/dev/null; then
    echo "== start-up on two cores, the other $((cores - 2)) busy"
    nice -n 19 stress-ng --cpu $((cores - 2)) --taskset 2-$((cores - 1)) --timeout 600 >/dev/null 2>&1 &
    stress=$!
    taskset -c 0,1 bash -c "$(declare -f startup); build='$build' CORVANE_BIN='$CORVANE_BIN' startup 5" |
      sed 's/^start-up/start-up (2 cores)/' || true
    kill "$stress" 2>/dev/null || true
    wait "$stress" 2>/dev/null || true
  fi
fi
echo "== key to pixels, key path, busy panes, throughput against the bare view"
bash bench/keys.sh "$build"
echo "== e2e window"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/window.mjs 2>/dev/null |
  grep -E "^(memory|throughput|key to echo|bridge)"
echo "== e2e overview"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/overview.mjs 2>/dev/null | grep -E "^(baseline|frame time|ratio)"
echo "== e2e idle"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/idle.mjs 2>/dev/null | grep -E "^(idle|ratio)"
echo "== e2e background"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/background.mjs 2>/dev/null | grep -E "^figure"
echo "== e2e compositing policy without a GPU"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/policy.mjs 2>/dev/null | grep -E "^compositing"
echo "== e2e changes panel, code view, go to file"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/changes_panel.mjs 2>/dev/null | grep -E "^(changes panel|code view|go to file)"
echo "== e2e clipboard stall"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/clipboard_stall.mjs 2>/dev/null | grep -E "^clipboard"
echo "== e2e big messages"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/big_messages.mjs 2>/dev/null | grep -E "^big messages"
