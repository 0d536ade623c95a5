#!/bin/sh
# Makes the release packages from a build folder, into that folder:
#   corvane-<version>-linux-<machine>.tar.gz  the release archive: the folder a
#     per-user install is made from (the program, its libraries, the icons and
#     install.sh), which the updater downloads;
#   corvane_<version>_<arch>.deb  the Debian package, installed in /usr, its
#     dependencies read from the libraries the program links.
# Usage: package.sh <build folder> <version>
set -eu

build=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
machine=$(uname -m)
arch=$(dpkg --print-architecture)
work=$build/package
name=corvane-$version
stage=$work/$name
umask 022
rm -rf "$work"
mkdir -p "$stage"

# The program without its debugging data, beside what it loads and shows.
strip --strip-debug -o "$stage/corvane" "$build/corvane"
[ ! -d "$build/corvane-libs" ] || cp -RP "$build/corvane-libs" "$stage/corvane-libs"
cp -R "$build/icons" "$stage/icons"
cp "$here/install.sh" "$stage/install.sh"
chmod 755 "$stage/install.sh"

archive=$build/$name-linux-$machine.tar.gz
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$work" -czf "$archive.tmp" "$name"
mv -f "$archive.tmp" "$archive"

# The package: the same install under /usr, marked as the package manager's
# so the program never replaces itself.
root=$work/deb
PREFIX=/usr DESTDIR=$root sh "$stage/install.sh" --from "$stage" >/dev/null
echo dpkg >"$root/usr/lib/corvane/updated-by-package-manager"
libs=
for lib in "$root"/usr/lib/corvane/corvane-libs/*.so; do
  [ -f "$lib" ] && [ ! -L "$lib" ] && libs="$libs -e$lib"
done
mkdir -p "$root/DEBIAN" "$work/shlibs/debian"
: >"$work/shlibs/debian/control"
# shellcheck disable=SC2086 # one -e per library; their paths hold no blanks
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -l"$root/usr/lib/corvane/corvane-libs" \
  -e"$root/usr/lib/corvane/corvane" $libs 2>"$work/shlibs/errors" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { cat "$work/shlibs/errors" >&2; echo "package.sh: no dependencies found for the program" >&2; exit 1; }
cat >"$root/DEBIAN/control" <<EOF
Package: corvane
Version: $version
Architecture: $arch
Maintainer: The Corvane developers <packages@corvane.dev>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: x11
Priority: optional
Description: terminal for running AI coding agents side by side
 Corvane shows spaces (one per project folder) with tabs split into terminal
 panes running shells or agent command-line programs, with each agent's
 status, the changes it made, checkpoints and a code view.
EOF
deb=$build/corvane_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.tmp" >/dev/null
mv -f "$deb.tmp" "$deb"
rm -rf "$work"
echo "$archive"
echo "$deb"
