#!/usr/bin/env bash
# Key to pixels beside xterm and the bare xterm.js view (bench/keys.mjs), and
# pane throughput against the bare view (bench/bare_throughput.mjs), memory at
# start by process (bench/memory_start.mjs), many flooding panes
# (bench/flood.mjs), and key to pixels with every core busy beside xterm and
# beside a big copy and paste (bench/keys_busy.mjs). Builds
# the reference tools from ../shared/bench into <build>/bench-keys: keypixel,
# keyprobe, and two bare web views (wkbench, each serving its own page): the
# page's own xterm.js echoing locally, and the write benchmark with its
# generated 64 MiB files. With --tools it only builds them, and a third bare
# view drawing a prompt at once for the start-up bench (bench/bare_start.js).
# Usage: bench/keys.sh [build] [--tools]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ref=../shared/bench
out=$PWD/$build/bench-keys
if [ ! -f "$ref/keypixel.c" ] || [ ! -f "$ref/xterm-bare/wkbench.cpp" ]; then
  echo "key to pixels: no reference tools in $ref"
  exit 0
fi
mkdir -p "$out"
gcc -O2 -o "$out/keypixel" "$ref/keypixel.c" -lX11 -lXtst
gcc -O2 -o "$out/keyprobe" bench/keyprobe.c -lX11 -lXtst
# A bare view serving <dir>/page, with the emulator the page uses and <script> as its bench.js.
bare_view() {
  local dir=$1 script=$2
  mkdir -p "$dir/page"
  # BARE_VIEW_SANDBOX=<folder>: the web process in WebKit's sandbox, as the
  # program's, with that folder readable in it.
  local sandbox='if (const char* f = getenv("BARE_VIEW_SANDBOX")) { webkit_web_context_set_sandbox_enabled(ctx, TRUE); webkit_web_context_add_path_to_sandbox(ctx, f, TRUE); }'
  sed -e "s|/tmp/termbench/page|$dir/page|" \
    -e "s|^\( *\)WebKitWebContext\* ctx = webkit_web_context_get_default();|&\n\1$sandbox|" \
    "$ref/xterm-bare/wkbench.cpp" >"$dir/wkbench.cpp"
  g++ -O2 -std=c++17 "$dir/wkbench.cpp" -o "$dir/wkbench" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
  cp "$ref/xterm-bare/bench.html" "$dir/page/"
  cp "$script" "$dir/page/bench.js"
  cp page/node_modules/@xterm/xterm/lib/xterm.js page/node_modules/@xterm/xterm/css/xterm.css \
    page/node_modules/@xterm/addon-webgl/lib/addon-webgl.js "$dir/page/"
}
bare_view "$out" bench/keyecho.js
bare_view "$out/write" "$ref/xterm-bare/bench.js"
bare_view "$out/start" bench/bare_start.js
if [ ! -f "$out/write/page/data/sgr.txt" ]; then
  mkdir -p "$out/write/page/data"
  sed "s|/tmp/termbench/data|$out/write/page/data|" "$ref/xterm-bare/gen.py" | python3 -
fi
[ "${2:-}" = "--tools" ] && exit 0
export CORVANE_BIN="$PWD/$build/corvane" GTK_A11Y=none NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 2600x1900x24" dbus-run-session -- node bench/keys.mjs "$out" 2>/dev/null |
  grep -E "^(key to pixels|key path|busy panes)" || echo "key to pixels: the bench failed"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/bare_throughput.mjs "$out/write" 2>/dev/null |
  grep -E "^throughput" || echo "throughput against the bare view: the bench failed"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/memory_start.mjs "$out" 2>/dev/null |
  grep -E "^memory at start" || echo "memory at start: the bench failed"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/flood.mjs "$out" 2>/dev/null |
  grep -E "^flood" || echo "flood: the bench failed"
xvfb-run -a -s "-screen 0 2600x1900x24" dbus-run-session -- node bench/keys_busy.mjs "$out" 2>/dev/null |
  grep -E "^keys busy" || echo "keys busy: the bench failed"
