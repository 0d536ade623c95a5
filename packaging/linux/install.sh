#!/bin/sh
# Installs Corvane as a desktop application, or with --uninstall removes
# exactly what it installed:
#   <prefix>/lib/corvane/corvane        the program
#   <prefix>/lib/corvane/corvane-libs/  the libraries it loads from beside itself
#   <prefix>/bin/corvane                the command, a link to the program
#   <prefix>/share/applications/dev.corvane.Corvane.desktop
#   <prefix>/share/icons/hicolor/*/apps/dev.corvane.Corvane.{png,svg}
# Settings, sessions, checkpoints and the web view's data are the user's and
# stay. PREFIX: ~/.local for a user, /usr/local for root. DESTDIR: a folder
# the files are staged in for a package; they still name PREFIX.
# Usage: install.sh [--uninstall] [--from <folder>]
#   <folder> holds corvane, corvane-libs/ and icons/: a build folder, or the
#   release archive's folder, where this script lies (the default).
set -eu

id=dev.corvane.Corvane
from=$(dirname "$0")
action=install
while [ $# -gt 0 ]; do
  case $1 in
    --uninstall) action=uninstall ;;
    --from) [ $# -ge 2 ] || { echo "install.sh: --from needs a folder" >&2; exit 2; }; from=$2; shift ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "${PREFIX:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then PREFIX=/usr/local; else PREFIX=$HOME/.local; fi
fi
case $PREFIX in
  /*) ;;
  *) echo "install.sh: PREFIX must be an absolute path, not $PREFIX" >&2; exit 2 ;;
esac
case $PREFIX in
  *'
'*) echo "install.sh: PREFIX holds a line break" >&2; exit 2 ;;
esac
PREFIX=${PREFIX%/}
root=${DESTDIR:-}$PREFIX
program=$PREFIX/lib/corvane/corvane

# One argument of an Exec value: quoted by the Desktop Entry rules where it
# holds more than plain path characters, then the key file's escaping.
exec_arg() {
  case $1 in
    *[!A-Za-z0-9/._+,:=@-]*) printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')" ;;
    *) printf '%s' "$1" ;;
  esac | sed 's/\\/\\\\/g'
}

# The same entry the program writes for its file-manager menu with no
# agents: the program and a terminal in the folder given.
desktop_entry() {
  exec=$(exec_arg "$program")
  cat <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Corvane
GenericName=Terminal
Comment=A terminal for running coding agents side by side
Icon=$id
Exec=$exec
Terminal=false
Categories=System;TerminalEmulator;
StartupNotify=true
Actions=90terminal;

[Desktop Action 90terminal]
Name=Terminal
Icon=$id
Exec=$exec --open %f
EOF
}

# An entry the program's file-manager menu wrote for this same program: the
# install's with the agents' actions added (more than its two commands). It
# stays.
menu_entry_for_program() {
  [ -f "$1" ] && grep -qxF "Exec=$(exec_arg "$program")" "$1" && [ "$(grep -c '^Exec=' "$1")" -gt 2 ]
}

# Where the desktop keeps an index of the icons or the entries, it is redone.
refresh_caches() {
  if [ -f "$root/share/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$root/share/icons/hicolor" || true
  fi
  if [ -f "$root/share/applications/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$root/share/applications" || true
  fi
}

install_files() {
  [ -f "$from/corvane" ] && [ -x "$from/corvane" ] || { echo "install.sh: no program at $from/corvane" >&2; exit 1; }
  [ -d "$from/icons/hicolor" ] || { echo "install.sh: no icons in $from/icons" >&2; exit 1; }
  mkdir -p "$root/lib/corvane" "$root/bin" "$root/share/applications"
  # Written beside, then renamed: a copy that runs keeps its file.
  cp "$from/corvane" "$root/lib/corvane/.corvane.new"
  chmod 755 "$root/lib/corvane/.corvane.new"
  mv -f "$root/lib/corvane/.corvane.new" "$root/lib/corvane/corvane"
  rm -rf "$root/lib/corvane/corvane-libs"
  if [ -d "$from/corvane-libs" ]; then
    cp -RP "$from/corvane-libs" "$root/lib/corvane/corvane-libs"
  fi
  ln -sfn ../lib/corvane/corvane "$root/bin/corvane"
  (cd "$from" && find icons -type f -name "$id.*") | while IFS= read -r icon; do
    mkdir -p "$root/share/$(dirname "$icon")"
    cp "$from/$icon" "$root/share/$icon"
    chmod 644 "$root/share/$icon"
  done
  entry=$root/share/applications/$id.desktop
  if ! menu_entry_for_program "$entry"; then
    desktop_entry >"$entry.new"
    chmod 644 "$entry.new"
    mv -f "$entry.new" "$entry"
  fi
  refresh_caches
  echo "Corvane installed in $root"
  if [ -z "${DESTDIR:-}" ]; then
    case ":$PATH:" in
      *":$PREFIX/bin:"*) ;;
      *) echo "$PREFIX/bin is not on your PATH yet: start Corvane from the applications menu, or log in again for the corvane command" ;;
    esac
  fi
}

# The program as sh reads it, and as a key file holds that.
sh_word() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# A file the program wrote for its file-manager menu, when it runs the
# program this removes (written the way that file quotes it): it would run
# nothing.
remove_if_names_program() {
  [ -f "$1" ] || return 0
  if grep -qF -e "$(exec_arg "$program")" -e "$(sh_word "$program")" \
    -e "$(sh_word "$program" | sed 's/\\/\\\\/g')" "$1"; then
    rm -f "$1"
  fi
}

# Folders made for these files go when nothing else is left in them.
remove_empty_folders() {
  for folder in "$@"; do
    while [ "$folder" != "$root" ] && [ "${folder#"$root"/}" != "$folder" ] && rmdir "$folder" 2>/dev/null; do
      folder=$(dirname "$folder")
    done
  done
}

uninstall_files() {
  [ -L "$root/bin/corvane" ] && [ "$(readlink "$root/bin/corvane")" = ../lib/corvane/corvane ] && rm -f "$root/bin/corvane"
  rm -rf "$root/lib/corvane"
  rm -f "$root/share/applications/$id.desktop"
  if [ -z "${DESTDIR:-}" ]; then
    data=${XDG_DATA_HOME:-$HOME/.local/share}
    for file in "$data/applications/$id.desktop" "$data/kio/servicemenus/$id.desktop" \
      "$data/kservices5/ServiceMenus/$id.desktop" "$data/nemo/actions/$id-"*.nemo_action \
      "$data/nautilus/scripts/Open in Corvane/"*; do
      remove_if_names_program "$file"
    done
    rmdir "$data/nautilus/scripts/Open in Corvane" 2>/dev/null || true
  fi
  remove_empty_folders "$root/bin" "$root/lib" "$root/share/applications"
  for icon in "$root"/share/icons/hicolor/*/apps/"$id".png "$root"/share/icons/hicolor/*/apps/"$id".svg; do
    [ -e "$icon" ] || continue
    rm -f "$icon"
    remove_empty_folders "$(dirname "$icon")"
  done
  refresh_caches
  echo "Corvane removed from $root"
}

if [ "$action" = install ]; then install_files; else uninstall_files; fi
