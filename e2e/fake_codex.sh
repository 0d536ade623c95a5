#!/bin/bash
# A stand-in Codex for the restart journey: a conversation id of its own (or
# the one it is told to resume), its conversation file held open under
# ~/.codex/sessions as Codex does, the id printed, its arguments recorded,
# a little work, then its prompt.
if [ "$1" = resume ]; then id=$2; else id=$(cat /proc/sys/kernel/random/uuid); fi
dir=$HOME/.codex/sessions/2026/12/14
mkdir -p "$dir"
exec 3>>"$dir/rollout-2026-12-14T10-00-00-$id.jsonl"
printf '%s\n' "$*" >>"$HOME/codex-args.log"
printf 'session %s\r\n' "$id"
for i in $(seq 1 15); do
  printf '\r⠋ Thinking (%ss · esc to interrupt)\033[K' "$((i / 10))"
  sleep 0.1
done
printf '\r\033[K> '
read -r line
