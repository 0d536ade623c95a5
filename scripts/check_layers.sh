#!/usr/bin/env bash
# The host's folders in rings, lowest first; an include may point only to its
# own ring or those below:
#   0 core       results, UTF-8, events, worker pool, dispatcher
#   1 platform   the operating-system services
#   2 (others)   the subsystems, in the order below
#   3 shell      the window and web view
#   4 app        start-up, run, the command table
# The subsystems are in an order of their own, lowest first: one includes only
# those before it, so no two include each other. A new subsystem takes its
# place in the list.
# Prints every include that breaks either order and fails when there is one.
# Usage: check_layers.sh [the checkout to look at; this one by default]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

subsystems="context env osc updater explorer fatal providers system checkpoints secretscan agentusage clipboard
  catalog code install pty usage host"

for dir in src/*/; do
  name=$(basename "$dir")
  case " core platform shell app $(echo $subsystems) " in
    *" $name "*) ;;
    *) echo "check_layers: src/$name is in no ring and not among the subsystems: give it its place in scripts/check_layers.sh"
       exit 1 ;;
  esac
done

grep -rnE '^\s*#\s*include\s*"[^"/]+/' src --include='*.cpp' --include='*.h' --include='*.inc' |
  awk -v order="$subsystems" '
    BEGIN { n = split(order, names, /[ \n]+/); for (i = 1; i <= n; ++i) if (names[i] != "") place[names[i]] = i }
    function ring(d) { return d == "core" ? 0 : d == "platform" ? 1 : d == "shell" ? 3 : d == "app" ? 4 : 2 }
    {
      split($0, at, ":"); split(at[1], path, "/"); from = path[2]
      to = $0; sub(/^[^"]*"/, "", to); sub(/\/.*/, "", to)
      if (ring(to) > ring(from)) { print at[1] ":" at[2] ": " from " includes " to ", a ring above it"; rings = 1 }
      else if (ring(from) == 2 && ring(to) == 2 && from != to && (!(to in place) || place[to] > place[from])) {
        print at[1] ":" at[2] ": " from " includes " to ", which comes after it among the subsystems"; order_broken = 1
      }
    }
    END {
      gsub(/[ \n]+/, " ", order)
      if (rings) print "check_layers: includes point downward only: core < platform < subsystems < shell < app"
      if (order_broken) print "check_layers: a subsystem includes only those before it: " order
      if (rings || order_broken) exit 1
    }'
