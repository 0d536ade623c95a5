#!/bin/sh
# Runs a command with stand-in agents (and npm) laid over /usr/bin, where npm
# puts them on Debian, in a mount namespace of its own: no test or journey
# may find an agent the machine has installed. Exits 77 (skipped) where no
# mount namespace may be made.
# Usage: beside_system_agents.sh <command> [args...]
set -u
own_path=${PATH}
PATH=/usr/sbin:/usr/bin:/sbin:/bin
if ! unshare -m true 2>/dev/null; then
  echo "skipped: no mount namespace of our own may be made here"
  exit 77
fi
stand_in=$(mktemp -d)
trap 'rm -rf "$stand_in"' EXIT
for agent in codex claude gemini opencode qwen amp npm; do
  printf '#!/bin/sh\necho "the machine'"'"'s %s $*"\n' "$agent" >"$stand_in/$agent"
  chmod +x "$stand_in/$agent"
done
unshare -m sh -c '
  mount --make-rprivate / && mount -t overlay overlay -o "lowerdir=$1:/usr/bin" /usr/bin || exit 77
  [ -x /usr/bin/codex ] || { echo "the stand-in codex is not in /usr/bin"; exit 1; }
  PATH=$2
  shift 2
  exec "$@"' sh "$stand_in" "$own_path" "$@"
