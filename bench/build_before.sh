#!/usr/bin/env bash
# Builds the program of an earlier revision, for the start-up bench to run
# beside this build in the same rounds: the revision's files exported into
# <dir>/src (no checkout of this tree is touched), the page built with this
# tree's node_modules. Prints the built program's path.
# Usage: bench/build_before.sh <revision> [dir] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
rev=$1
dir=$(realpath -m "${2:-build-before}")
jobs=${3:-$(nproc)}
commit=$(git rev-parse --verify "$rev^{commit}")
if [ "$(cat "$dir/commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$dir/src"
  mkdir -p "$dir/src"
  git archive "$commit" | tar -x -C "$dir/src"
  ln -s "$PWD/page/node_modules" "$dir/src/page/node_modules"
  echo "$commit" >"$dir/commit"
fi
(
  cd "$dir/src"
  export CCACHE_BASEDIR="$dir/src" CCACHE_NOHASHDIR=1
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs" --target corvane >/dev/null
)
echo "$dir/src/build/corvane"
