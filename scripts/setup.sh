#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# Cheap when everything is already there: only missing packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsecret-1-dev libpcre2-dev libpng-dev
  libbrotli-dev libssl-dev zlib1g-dev libx11-dev libxfixes-dev libxdamage-dev libxext-dev libegl-dev libglvnd-core-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  webkit2gtk-driver xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  procps bash zsh fish xdotool xclip x11-utils python3-gi gir1.2-gtk-3.0 curl openssl desktop-file-utils
  dpkg-dev libglib2.0-bin
  openbox stress-ng
  clang-format-19
)

# `--bench`: what only the benchmarks need: a VTE terminal (sakura) as a
# start-up baseline and xterm for start-up and key to pixels; kept out of
# the test set-up.
[ "${1:-}" = "--bench" ] && packages+=(sakura xterm)
# `--lint`: the host's linter, for `make lint`. The formatter is in the set
# above (make test checks the formatting), one version so every machine
# formats alike.
[ "${1:-}" = "--lint" ] && packages+=(clang-tidy-19)

# Node.js: the machine's own when it has one (Debian's npm package conflicts
# with a Node.js that bundles npm).
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# apt-get, waiting for another package manager (an unattended upgrade, a
# software centre) to let go of its lock rather than failing at once.
apt_get() {
  local err status=0
  err=$(mktemp)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=0 "$@" 2>"$err" || status=$?
  if [ $status -ne 0 ] && grep -qiE "could not get lock|unable to acquire|unable to lock" "$err"; then
    grep -iE "could not get lock" "$err" | head -n 1 >&2
    echo "setup: another package manager is running; waiting for it to finish (up to 30 minutes)"
    status=0
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 "$@" || status=$?
  else
    cat "$err" >&2
  fi
  rm -f "$err"
  return $status
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's dependencies, pinned by package-lock.json.
if [ -f page/package-lock.json ]; then
  stamp=page/node_modules/.corvane-lock
  if [ ! -f "$stamp" ] || ! cmp -s page/package-lock.json "$stamp"; then
    (cd page && npm ci --no-audit --no-fund --loglevel=error)
    cp page/package-lock.json "$stamp"
  fi
fi
