#!/usr/bin/env bash
# The formatting and lint rules as the code follows them: the host's C++
# against .clang-format and .clang-tidy, the page against
# page/eslint.config.js. Usage:
#   scripts/lint.sh                 check everything
#   scripts/lint.sh --changed REV   only the files changed since REV
#   scripts/lint.sh --format        rewrite the host's files as .clang-format says
# Each part says how many files it would change or what it found; the exit
# code is 1 when any part found something.
set -uo pipefail
cd "$(dirname "$0")/.."

FORMAT=clang-format-19
TIDY=clang-tidy-19
JOBS=${JOBS:-$(nproc)}
# A build folder of its own: clang-tidy reads each source file alone, so the
# compile commands come without the unity build.
TIDY_BUILD=${TIDY_BUILD:-build-lint}

mode=check
since=
case "${1:-}" in
  --changed) since=${2:?"--changed needs a revision"} ;;
  --format) mode=format ;;
  "") ;;
  *) echo "usage: scripts/lint.sh [--changed REV | --format]" >&2; exit 2 ;;
esac

host_files() {
  if [ -n "$since" ]; then
    git diff --name-only --diff-filter=d "$since" -- src tests bench | grep -E '\.(cpp|h)$'
  else
    git ls-files -- src tests bench | grep -E '\.(cpp|h)$'
  fi
}

for tool in "$FORMAT" "$TIDY"; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing (bash scripts/setup.sh --lint)"; exit 1; }
done

if [ "$mode" = format ]; then
  host_files | xargs -r -P "$JOBS" -n 20 "$FORMAT" -i
  exit 0
fi

failed=0

# Formatting: the files clang-format would change, and by how many lines.
unformatted=$(host_files | xargs -r -P "$JOBS" -I{} sh -c \
  'n=$('"$FORMAT"' "$1" | diff -U0 "$1" - | grep -c "^[-+][^-+]\|^[-+]$"); [ "$n" -gt 0 ] && echo "$n $1"' sh {})
if [ -n "$unformatted" ]; then
  echo "$unformatted" | sort -k2
  echo "$unformatted" | awk '{f++; l+=$1} END {printf "format: %d files, %d lines differ from .clang-format (scripts/lint.sh --format rewrites them)\n", f, l}'
  failed=1
else
  echo "format: every file as .clang-format says"
fi

# clang-tidy over the source files (headers through them).
cmake -S . -B "$TIDY_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_PAGE=OFF -DCMAKE_UNITY_BUILD=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
findings=$(host_files | grep -E '\.cpp$' | xargs -r -P "$JOBS" -I{} "$TIDY" -p "$TIDY_BUILD" --quiet {} 2>/dev/null |
  grep -E '^/.*: (warning|error): ' | sort -u)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "tidy: $(echo "$findings" | wc -l) findings (.clang-tidy)"
  failed=1
else
  echo "tidy: nothing found"
fi

# The page: ESLint over its sources (the whole page; it takes seconds).
if (cd page && npx eslint --max-warnings 0 src vite.config.ts eslint.config.js); then
  echo "eslint: nothing found"
else
  failed=1
fi

exit $failed
