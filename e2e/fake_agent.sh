#!/bin/bash
# A stand-in agent for the status journey: titles, OSC 7, 9, 9;4, 777 and
# 7501 and prompt texts. It moves on when the test creates a file named after
# the next step in the folder given as its argument.
ctl=$1
osc() { printf '\033]%s\007' "$1"; }
wait_for() { while [ ! -e "$ctl/$1" ]; do sleep 0.05; done; }
# Spinner titles and a status row with its interrupt hint, until a step file.
work() {
  local frames=(⠋ ⠙ ⠹ ⠸ ⠼ ⠴ ⠦ ⠧ ⠇ ⠏) i=0
  while [ ! -e "$ctl/$1" ]; do
    osc "0;${frames[i % 10]} $2"
    printf '\r%s %s (%ss · esc to interrupt)\033[K' "${frames[i % 10]}" "$2" "$((i / 10))"
    i=$((i + 1))
    sleep 0.1
  done
  printf '\r\033[K'
}
ask() {
  osc "0;$1"
  printf '\r\nDo you want to make this edit to parser.ts?\r\n❯ 1. Yes\r\n  2. No\r\n'
  read -r answer
  printf '\033[2J\033[H'
}
osc "0;✳ Claude Code"
osc "7;file://localhost$PWD"
printf 'Stand-in agent for the status journey\r\n'
osc "9;4;1;40"
work ask "Writing the parser"
osc "9;Compiled the parser"
ask "Fix <b>parser</b> & tests"
work finish "Applying the edit"
osc "0;✳ Claude Code"
osc "9;4;0"
printf 'Edited parser.ts\r\n'
osc "7501;state=done"
wait_for again
osc "7501;state=release"
work ask2 "Checking the tests"
osc "777;notify;Stand-in agent;A second question"
ask "Test question"
printf 'Done for today\r\n'
osc "0;✳ Claude Code"
wait_for bye
printf 'Claude Code v9.9.9\r\nDo you want to proceed?\r\n❯ 1. Yes\r\n  2. No\r\n'
