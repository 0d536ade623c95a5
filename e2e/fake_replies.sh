#!/bin/bash
# A stand-in agent that Corvane launches: finished replies whose words name a
# choice, a code or a sign-in, then approval questions. It moves on when the
# test creates a file named after the next step in the folder given as its
# argument.
ctl=$1
osc() { printf '\033]%s\007' "$1"; }
wait_for() { while [ ! -e "$ctl/$1" ]; do sleep 0.05; done; }
input_box() {
  printf '\r\n╭──────────────────────────────────────╮\r\n│ >                                    │\r\n'
  printf '╰──────────────────────────────────────╯\r\n  ? for shortcuts'
}
reply() {
  printf '\033[2J\033[H'
  for line in "$@"; do printf '%s\r\n' "$line"; done
  input_box
}
ask() {
  osc "0;$1"
  printf '\033[2J\033[H Bash command\r\n\r\n   npm test\r\n   Run the tests\r\n\r\n Do you want to proceed?\r\n'
  printf ' ❯ 1. Yes\r\n   2. No, and tell the agent what to do differently (esc)\r\n'
  read -r _
}
osc "0;Fake Agent"
reply "Ready."
# The user's task, typed into its input box.
read -r _
wait_for prose
reply "⏺ Added a dropdown so users can select the theme." \
  "⏺ Login works: paste the code from the email to finish." \
  "  Users can also sign in with their Google account."
wait_for ask
ask "✋ Action Required | fix the parser | Home"
reply "⏺ Ran the tests: all pass."
wait_for ask2
ask "✋ Action Required | fix the lexer | Home"
reply "⏺ Done."
wait_for bye
