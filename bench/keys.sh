#!/usr/bin/env bash
# Key to pixels beside xterm and the bare xterm.js view (bench/keys.mjs).
# Builds the reference tools from ../shared/bench into <build>/bench-keys:
# keypixel, the bare web view (wkbench, serving its page from there) with the
# page's own xterm.js echoing locally, and keyprobe. Usage: bench/keys.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ref=../shared/bench
out=$build/bench-keys
if [ ! -f "$ref/keypixel.c" ] || [ ! -f "$ref/xterm-bare/wkbench.cpp" ]; then
  echo "key to pixels: no reference tools in $ref"
  exit 0
fi
mkdir -p "$out/page"
gcc -O2 -o "$out/keypixel" "$ref/keypixel.c" -lX11 -lXtst
gcc -O2 -o "$out/keyprobe" bench/keyprobe.c -lX11 -lXtst
sed "s|/tmp/termbench/page|$PWD/$out/page|" "$ref/xterm-bare/wkbench.cpp" >"$out/wkbench.cpp"
g++ -O2 -std=c++17 "$out/wkbench.cpp" -o "$out/wkbench" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cp "$ref/xterm-bare/bench.html" "$out/page/"
cp bench/keyecho.js "$out/page/bench.js"
cp page/node_modules/@xterm/xterm/lib/xterm.js page/node_modules/@xterm/xterm/css/xterm.css \
  page/node_modules/@xterm/addon-webgl/lib/addon-webgl.js "$out/page/"
export CORVANE_BIN="$PWD/$build/corvane" GTK_A11Y=none NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 2600x1900x24" dbus-run-session -- node bench/keys.mjs "$PWD/$out" 2>/dev/null |
  grep -E "^(key to pixels|key path|busy panes)"
