#!/usr/bin/env bash
# The host's folders in rings, lowest first; an include may point only to its
# own ring or those below:
#   0 core       results, UTF-8, events, worker pool, dispatcher
#   1 platform   the operating-system services
#   2 (others)   the subsystems
#   3 shell      the window and web view
#   4 app        start-up, run, the command table
# Prints every upward include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

grep -rnE '^\s*#\s*include\s*"[^"/]+/' src --include='*.cpp' --include='*.h' --include='*.inc' |
  awk '
    function ring(d) { return d == "core" ? 0 : d == "platform" ? 1 : d == "shell" ? 3 : d == "app" ? 4 : 2 }
    {
      split($0, at, ":"); split(at[1], path, "/"); from = path[2]
      to = $0; sub(/^[^"]*"/, "", to); sub(/\/.*/, "", to)
      if (ring(to) > ring(from)) { print at[1] ":" at[2] ": " from " includes " to ", a ring above it"; bad = 1 }
    }
    END {
      if (bad) { print "check_layers: includes point downward only: core < platform < subsystems < shell < app"; exit 1 }
    }'
