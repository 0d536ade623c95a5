#!/usr/bin/env bash
# Installs the agent programs the end-to-end journeys run, at the versions
# pinned by e2e/agents/package-lock.json, into <build>/agents (never
# globally). Cheap when the installed lockfile matches.
# Usage: scripts/setup_agents.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dest="$build/agents"
stamp="$dest/node_modules/.corvane-lock"
if [ -f "$stamp" ] && cmp -s e2e/agents/package-lock.json "$stamp"; then exit 0; fi
mkdir -p "$dest"
cp e2e/agents/package.json e2e/agents/package-lock.json "$dest/"
# npm's own cache, prefix and HOME inside the build tree: nothing lands in
# the user's folders or the machine's global npm folder.
home="$PWD/$dest/home"
mkdir -p "$home"
# Not `npm ci`: Qwen Code's clipboard names platform packages that were never
# published, which `npm ci` takes for a lockfile out of step. `npm install`
# follows the lockfile all the same; a lockfile it had to change is an error.
(cd "$dest" && HOME="$home" NPM_CONFIG_PREFIX="$PWD/prefix" NPM_CONFIG_UPDATE_NOTIFIER=false \
  npm install --no-audit --no-fund --loglevel=error)
cmp -s e2e/agents/package-lock.json "$dest/package-lock.json" ||
  { echo "setup_agents: e2e/agents/package-lock.json is out of step with package.json"; exit 1; }
cp e2e/agents/package-lock.json "$stamp"
