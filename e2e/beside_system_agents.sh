#!/bin/sh
# One journey file with stand-in agents laid over /usr/bin (where npm puts
# them on Debian) in a mount namespace of its own: a journey must never find
# an agent the machine has installed. Usage: e2e/beside_system_agents.sh <file>
set -u
journey=$1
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
  exec timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$0"' "$journey" "$stand_in"
