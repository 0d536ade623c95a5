#!/bin/bash
# A stand-in Codex for the resume journeys. Like Codex it updates itself at
# start and says so, keeps a conversation file under ~/.codex/sessions named
# after the time and its id (or continues the one it is told to resume),
# prints the id, waits for a task, works a little on it, then waits again.
# With FAKE_CODEX_SERVER=1 the conversations are held by a background server
# that the first Codex forks and the later ones share, as Codex's app server
# does: the server holds every Codex's conversation file open, the Codex
# itself none. Its arguments go to ~/codex-args.log.
if [ "$1" = resume ]; then id=$2; else id=$(cat /proc/sys/kernel/random/uuid); fi
home=${CODEX_HOME:-$HOME/.codex}
file=$(ls "$home"/sessions/*/*/*/*-"$id".jsonl 2>/dev/null | head -n 1)
if [ -z "$file" ]; then
  dir=$home/sessions/$(date +%Y/%m/%d)
  mkdir -p "$dir"
  file=$dir/rollout-$(date +%Y-%m-%dT%H-%M-%S)-$id.jsonl
  printf '{"type":"session_meta","payload":{"id":"%s","cwd":"%s"}}\n' "$id" "$PWD" >"$file"
fi
printf '%s\n' "$*" >>"$HOME/codex-args.log"

# The server: opens each file asked for and keeps it open until every Codex
# that asked has ended.
serve() {
  local spool=$1 clients=() req fd c alive
  while :; do
    for req in "$spool"/req-*; do
      [ -e "$req" ] || continue
      exec {fd}>>"$(cat "$req")"
      clients+=("${req##*req-}")
      rm -f "$req"
    done
    alive=0
    for c in "${clients[@]}"; do kill -0 "$c" 2>/dev/null && alive=1; done
    [ ${#clients[@]} -gt 0 ] && [ $alive = 0 ] && break
    sleep 0.05
  done
  [ "$(cat "$spool/pid" 2>/dev/null)" = "$BASHPID" ] && rm -f "$spool/pid"
}
server_alive() { [ -s "$spool/pid" ] && kill -0 "$(cat "$spool/pid")" 2>/dev/null; }
start_server() {
  serve "$spool" </dev/null >/dev/null 2>&1 &
  echo $! >"$spool/pid"
}

if [ "${FAKE_CODEX_SERVER:-}" = 1 ]; then
  spool=$home/server
  mkdir -p "$spool"
  server_alive || start_server
  printf '%s\n' "$file" >"$spool/req-$$"
  # A server that was ending as the request came (its last Codex gone) never
  # takes it: a new one does.
  while [ -e "$spool/req-$$" ]; do
    server_alive || start_server
    sleep 0.02
  done
else
  exec 3>>"$file"
fi

# The update at start, with its spinner.
for i in 1 2 3 4 5; do
  printf '\r⠋ Updating Codex (esc to cancel, %ss)\033[K' "$((i / 5))"
  sleep 0.1
done
printf '\r\033[KUpdate successful! The new version will be used on your next run.\r\n'
printf 'session %s\r\n' "$id"
while :; do
  printf '\r\033[K› '
  read -r task || exit 0
  for i in $(seq 1 15); do
    printf '\r⠋ Working on %s (%ss · esc to interrupt)\033[K' "$task" "$((i / 10))"
    sleep 0.1
  done
  printf '\r\033[K• Done: %s\r\n' "$task"
done
