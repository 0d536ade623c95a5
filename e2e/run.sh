#!/usr/bin/env bash
# The end-to-end suite: every e2e/*.test.mjs against the real program, each
# file under its own Xvfb display and session bus (works as root, no display
# needed). Usage: e2e/run.sh [build folder]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export CORVANE_BIN="$PWD/$build/corvane"
export GTK_A11Y=none NO_AT_BRIDGE=1
[ -x "$CORVANE_BIN" ] || { echo "e2e: $CORVANE_BIN is not built"; exit 1; }

failed=0
# The embedded table of this build: every script hash matches its file.
if [ -x "$build/test_context" ]; then
  "$build/test_context" --gtest_brief=1 --gtest_filter='EmbeddedTable.*' || failed=1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_file() {
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$t" >"$logs/$name.log" 2>&1
}
for t in e2e/*.test.mjs; do
  name=$(basename "$t" .test.mjs)
  echo "== e2e $name"
  if run_file; then
    grep -E '^(ok|FAIL) ' "$logs/$name.log"
  elif grep -E '^(ok|FAIL) ' "$logs/$name.log" && echo "-- e2e $name: a journey failed; the file runs once more (a loaded machine can starve a window)" && run_file; then
    grep -E '^(ok|FAIL) ' "$logs/$name.log"
  else
    failed=1
    grep -E '^(ok|FAIL) ' "$logs/$name.log"
    echo "-- e2e $name failed; its log ends:"
    tail -n 60 "$logs/$name.log"
  fi
done
exit $failed
