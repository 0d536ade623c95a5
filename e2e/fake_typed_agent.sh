#!/bin/bash
# A stand-in agent typed into a shell: no title, no banner, nothing but its
# screens. A trust dialog first, work with an interrupt hint, an approval
# prompt, then its idle prompt. Answers are typed; it moves on to the
# question and to its end when the test creates the file named after the
# step in the folder given as its argument.
ctl=$1
wait_for() { while [ ! -e "$ctl/$1" ]; do sleep 0.05; done; }
printf 'Do you trust the files in this folder?\r\n\r\n❯ 1. Yes, proceed\r\n  2. No, exit\r\n'
read -r answer
printf '\033[2J\033[H'
i=0
while [ ! -e "$ctl/ask" ]; do
  printf '\r⠋ Reading the parser (%ss · esc to interrupt)\033[K' "$((i / 10))"
  i=$((i + 1))
  sleep 0.1
done
printf '\r\033[K\r\nDo you want to make this edit to parser.ts?\r\n❯ 1. Yes\r\n  2. No\r\n'
read -r answer
printf '\033[2J\033[HEdited parser.ts\r\n\r\n> '
wait_for bye
