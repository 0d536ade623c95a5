#!/usr/bin/env bash
# The formatting and lint rules as the code follows them: the host's C++
# against .clang-format and .clang-tidy, the page against
# page/eslint.config.js. Usage:
#   scripts/lint.sh                 check everything
#   scripts/lint.sh --quick         formatting and ESLint only (make test's first step)
#   scripts/lint.sh --changed REV   everything, but only the files changed since REV
#   scripts/lint.sh --format        rewrite the host's files as .clang-format says
# Each part says what it found; the exit code is 1 when any part found
# something.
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
  --quick) mode=quick ;;
  --format) mode=format ;;
  "") ;;
  *) echo "usage: scripts/lint.sh [--quick | --changed REV | --format]" >&2; exit 2 ;;
esac

# Every C and C++ file of ours (or those changed since a revision).
host_files() {
  if [ -n "$since" ]; then
    git diff --name-only --diff-filter=d "$since" -- '*.c' '*.cpp' '*.h'
  else
    git ls-files -- '*.c' '*.cpp' '*.h'
  fi
}

tools=("$FORMAT")
[ "$mode" = check ] && tools+=("$TIDY")
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing (scripts/setup.sh installs it; clang-tidy with --lint)"; exit 1; }
done

if [ "$mode" = format ]; then
  host_files | xargs -r -P "$JOBS" -n 20 "$FORMAT" -i
  exit 0
fi

failed=0

# Formatting: the lines clang-format would change (the first 40), then how
# many. A run that failed without naming a line (a bad .clang-format) fails too.
said=$(host_files | xargs -r -P "$JOBS" -n 20 "$FORMAT" --dry-run --Werror 2>&1)
status=$?
lines=$(echo "$said" | grep -E '^[^ ].*:[0-9]+:[0-9]+: error: ' | cut -d: -f1,2 | sort -t: -k1,1 -k2,2n -u)
if [ -n "$lines" ]; then
  echo "$lines" | head -n 40
  echo "format: $(echo "$lines" | wc -l) lines in $(echo "$lines" | cut -d: -f1 | sort -u | wc -l) files differ from .clang-format (make format rewrites them)"
  failed=1
elif [ $status -ne 0 ]; then
  echo "$said"
  echo "format: $FORMAT failed"
  failed=1
else
  echo "format: every file as .clang-format says"
fi

# clang-tidy over the source files (headers through them): about ten seconds
# a file, so not in the quick check.
if [ "$mode" = check ]; then
  cmake -S . -B "$TIDY_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_PAGE=OFF -DCMAKE_UNITY_BUILD=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
  findings=$(host_files | grep -E '^(src|tests|bench)/.*\.cpp$' | xargs -r -P "$JOBS" -I{} "$TIDY" -p "$TIDY_BUILD" --quiet {} 2>/dev/null |
    grep -E '^/.*: (warning|error): ' | sort -u)
  if [ -n "$findings" ]; then
    echo "$findings"
    echo "tidy: $(echo "$findings" | wc -l) findings (.clang-tidy)"
    failed=1
  else
    echo "tidy: nothing found"
  fi
fi

# The page: ESLint over its sources (the whole page; it takes seconds).
if (cd page && npx eslint --max-warnings 0 src vite.config.ts eslint.config.js); then
  echo "eslint: nothing found"
else
  failed=1
fi

exit $failed
