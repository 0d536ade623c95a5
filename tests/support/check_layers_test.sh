#!/usr/bin/env bash
# The layer check against copies of the host's sources with one include
# planted: it passes the sources as they are and fails, naming the include,
# on each planted fault.
# Usage: check_layers_test.sh <checkout>
set -u
checkout=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# what | file to plant in | line planted | what the check must say ("" : it passes)
cases=(
  "as they are||| "
  "two subsystems that include each other|src/system/git.cpp|#include \"code/files.h\"|system includes code, which comes after it among the subsystems"
  "a subsystem that includes a later one|src/catalog/catalog.cpp|#include \"pty/registry.h\"|catalog includes pty, which comes after it among the subsystems"
  "core that includes a subsystem|src/core/events.cpp|#include \"host/stores.h\"|core includes host, a ring above it"
  "a subsystem that includes the window|src/pty/pump.cpp|#include \"shell/shell.h\"|pty includes shell, a ring above it"
  "a folder with no place|src/gadgets/gadget.h|#pragma once|src/gadgets is in no ring and not among the subsystems"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what file line says <<<"$entry"
  rm -rf "$work/src" && cp -r "$checkout/src" "$work/src"
  if [ -n "$file" ]; then
    mkdir -p "$(dirname "$work/$file")"
    printf '%s\n' "$line" >>"$work/$file"
  fi
  out=$(bash "$checkout/scripts/check_layers.sh" "$work" 2>&1)
  rc=$?
  says=${says# }
  if [ -z "$says" ]; then
    [ $rc -eq 0 ] || { echo "FAIL $what: the check failed:"; echo "$out"; failed=1; continue; }
  elif [ $rc -eq 0 ]; then
    echo "FAIL $what: the check passed"; failed=1; continue
  elif ! grep -qF -- "$says" <<<"$out"; then
    echo "FAIL $what: the check did not say \"$says\":"; echo "$out"; failed=1; continue
  fi
  echo "ok   $what"
done
exit $failed
