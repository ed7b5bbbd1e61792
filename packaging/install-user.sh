#!/usr/bin/env bash
# Installs Corvantile for the current user in the layout the updater keeps current:
#
#   <root>/versions/<version>/bin/corvantile    one folder per version
#   <root>/current -> versions/<version>        the version that runs
#
# and a launcher entry (with the corvantile: scheme) whose Exec runs <root>/current/bin/corvantile,
# so that it starts whichever version is current.
#
#   install-user.sh ARCHIVE VERSION
#
# ARCHIVE is a release .tar.gz holding bin/corvantile (the archive an update also installs).
# <root> is $CORVANTILE_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/corvantile.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 ARCHIVE VERSION" >&2
  exit 2
fi
archive=$1
version=$2
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "install-user: the version must be major.minor.patch" >&2
  exit 2
fi
: "${HOME:?install-user: HOME is not set}"
data=${XDG_DATA_HOME:-$HOME/.local/share}
root=${CORVANTILE_ROOT:-$data/corvantile}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$root/versions"
root=$(cd "$root" && pwd -P)
target=$root/versions/$version
partial=$target.partial
rm -rf -- "$partial"
mkdir -- "$partial"
# No owners from the archive, no names leading out of the folder (tar refuses absolute
# names and ".." steps by default).
tar --no-same-owner --no-same-permissions -xzf "$archive" -C "$partial"
if [[ ! -f $partial/bin/corvantile || -L $partial/bin/corvantile || ! -x $partial/bin/corvantile ]]; then
  rm -rf -- "$partial"
  echo "install-user: $archive has no executable bin/corvantile" >&2
  exit 1
fi
rm -rf -- "$target"
mv -T -- "$partial" "$target"
ln -sfn -- "versions/$version" "$root/current.next"
mv -T -- "$root/current.next" "$root/current"

# The launcher entry, its Exec quoted by the Desktop Entry rules: inside the double quotes a
# backslash, quote, backtick or dollar takes a backslash, and every backslash of the value is
# written twice.
executable=$root/current/bin/corvantile
quoted=
for ((i = 0; i < ${#executable}; i++)); do
  c=${executable:i:1}
  case $c in
  '"' | '`' | '$') quoted+='\\'"$c" ;;
  '\') quoted+='\\\\' ;;
  *) quoted+=$c ;;
  esac
done
applications=$data/applications
mkdir -p "$applications"
while IFS= read -r line; do
  if [[ $line == Exec=* ]]; then
    printf 'Exec="%s" %%u\n' "$quoted"
  else
    printf '%s\n' "$line"
  fi
done <"$here/com.corvantile.desktop.desktop" >"$applications/com.corvantile.desktop.desktop.tmp"
mv -- "$applications/com.corvantile.desktop.desktop.tmp" "$applications/com.corvantile.desktop.desktop"
icons=$data/icons/hicolor/scalable/apps
mkdir -p "$icons"
cp -- "$here/icons/com.corvantile.desktop.svg" "$icons/"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$applications" || true
fi
echo "install-user: Corvantile $version installed in $root"
