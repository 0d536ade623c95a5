#!/usr/bin/env bash
# The end-to-end suite: every e2e/*.test.mjs against the real program, each
# file under its own Xvfb display and session bus (works as root, no display
# needed). Files run side by side, E2E_JOBS at a time (half the cores, at most
# 4). Usage: e2e/run.sh [build folder]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export CORVANE_BIN="$PWD/$build/corvane"
export GTK_A11Y=none NO_AT_BRIDGE=1
[ -x "$CORVANE_BIN" ] || { echo "e2e: $CORVANE_BIN is not built"; exit 1; }

jobs=${E2E_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 4 ] || jobs=4

failed=0
# The embedded table of this build: every script hash matches its file.
if [ -x "$build/test_context" ]; then
  "$build/test_context" --gtest_brief=1 --gtest_filter='EmbeddedTable.*' || failed=1
fi
# The window as the display shows it while the program starts.
if [ -x "$build/test_window" ]; then
  timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$build/test_window" --gtest_brief=1 2>/dev/null || failed=1
fi

# The release archive and the Debian package of this build, which the
# install, package and update journeys take apart.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
sh packaging/linux/package.sh "$build" "$version" >/dev/null || { echo "e2e: the release packages could not be made"; failed=1; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_once() { # file log
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$1" >"$2" 2>&1
}
# One file, run once more after a failed journey (a loaded machine can starve
# a window); its summary goes to <log>.out, its status to <log>.rc. A failed
# run's own findings (its "# " lines) are kept, as the second run replaces
# its log.
run_file() { # file name
  local t=$1 name=$2 log="$logs/$2.log"
  {
    echo "== e2e $name"
    if run_once "$t" "$log"; then
      grep -E '^(ok|FAIL) ' "$log"; echo 0 >"$log.rc"
    elif grep -E '^(ok|FAIL) ' "$log" && echo "-- e2e $name: a journey failed; the file runs once more" &&
      { grep -A 6 '^FAIL ' "$log" | grep -vE '^(ok|FAIL|#) '; true; } &&
      { grep '^# ' "$log" | tail -n 80; true; } && : >"$log.retried" && run_once "$t" "$log"; then
      grep -E '^(ok|FAIL) ' "$log"; echo 0 >"$log.rc"
    else
      grep -E '^(ok|FAIL) ' "$log"
      echo "-- e2e $name failed; its log ends:"
      tail -n 60 "$log"
      echo 1 >"$log.rc"
    fi
  } >"$log.out" 2>&1
}

# Journeys that load every core on purpose, and the one that measures what a
# keystroke repaints, run alone, after the others.
alone=(keyboard terminal)
names=()
for t in e2e/*.test.mjs; do
  name=$(basename "$t" .test.mjs)
  [[ " ${alone[*]} " == *" $name "* ]] && continue
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_file "$t" "$name" &
done
wait
for name in "${alone[@]}"; do
  [ -f "e2e/$name.test.mjs" ] || continue
  names+=("$name")
  run_file "e2e/$name.test.mjs" "$name"
done
# The new user's journey once more beside stand-in agents laid over /usr/bin
# (skipped where no mount namespace may be made).
echo "== e2e new_user beside the machine's agents"
sh tests/support/beside_system_agents.sh timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node e2e/new_user.test.mjs >"$logs/beside.log" 2>&1
case $? in
  0) grep -E '^(ok|FAIL) ' "$logs/beside.log" ;;
  77) echo "skipped: no mount namespace of our own" ;;
  *) grep -E '^(ok|FAIL) ' "$logs/beside.log"; tail -n 40 "$logs/beside.log"; failed=1 ;;
esac
retried=()
for name in "${names[@]}"; do
  cat "$logs/$name.log.out"
  [ "$(cat "$logs/$name.log.rc" 2>/dev/null)" = 0 ] || failed=1
  [ -e "$logs/$name.log.retried" ] && retried+=("$name")
done
# The suite should pass first time: the files that needed a second run, in
# one line that is easy to find and count.
if [ ${#retried[@]} -gt 0 ]; then
  echo "e2e: run a second time: ${#retried[@]} of ${#names[@]} files: ${retried[*]}"
else
  echo "e2e: run a second time: 0 of ${#names[@]} files"
fi
exit $failed
