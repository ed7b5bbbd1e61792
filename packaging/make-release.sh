#!/usr/bin/env bash
# Makes what an update of one version needs, in OUT:
#
#   corvantile-<version>-linux-x86_64.tar.gz   the release archive (bin/corvantile and what the
#                                              build installs beside it); install-user.sh and
#                                              the updater both install it
#   corvantile-<version>-linux-x86_64.tar.gz.minisig
#                                              its minisign signature, whose trusted comment is
#                                              "corvantile <version> linux-x86_64" (the updater
#                                              refuses an archive signed for another version)
#   latest.json                                the update manifest, naming the archive at
#                                              BASE_URL/<archive> with the signature in base64
#
#   make-release.sh (--build BUILD_DIR | --tree TREE) --version VERSION --key SECRET_KEY
#                   --url BASE_URL --out OUT [--notes TEXT]
#
# --build installs the build's files (cmake --install) into a fresh folder first; --tree takes
# a folder already laid out that way. SECRET_KEY is a minisign secret key file; minisign asks
# for its password on the terminal unless the key has none (minisign -G -W). BASE_URL is the
# https address the archive will be served from; latest.json goes to the address the build's
# CORVANTILE_UPDATE_ENDPOINT names.
set -euo pipefail

usage() {
  echo "usage: $0 (--build BUILD_DIR | --tree TREE) --version VERSION --key SECRET_KEY" \
    "--url BASE_URL --out OUT [--notes TEXT]" >&2
  exit 2
}
build="" tree="" version="" key="" url="" out="" notes=""
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n $version && -n $key && -n $url && -n $out ]] || usage
[[ -n $build || -n $tree ]] && ! [[ -n $build && -n $tree ]] || usage
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "make-release: the version must be major.minor.patch" >&2
  exit 2
fi
# The address goes into JSON as it is: only characters that need no escaping there.
if ! [[ $url =~ ^https://[A-Za-z0-9._~:/?#@!\$\&\'()*+,\;=%-]+$ ]]; then
  echo "make-release: the base address must be https, without quotes, spaces or backslashes" >&2
  exit 2
fi
command -v minisign >/dev/null || { echo "make-release: minisign is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvantile-release.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
if [[ -n $build ]]; then
  tree=$work/tree
  cmake --install "$build" --prefix "$tree" >/dev/null
fi
if [[ ! -f $tree/bin/corvantile || -L $tree/bin/corvantile || ! -x $tree/bin/corvantile ]]; then
  echo "make-release: $tree has no executable bin/corvantile" >&2
  exit 1
fi

platform=linux-x86_64
name=corvantile-$version-$platform.tar.gz
mkdir -p -- "$out"
# The same tree makes the same archive: names sorted, no owners, times fixed to the tree's
# newest.
stamp=$(find "$tree" -printf '%T@\n' | sort -n | tail -1)
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${stamp%.*}" \
  -C "$tree" -czf "$work/$name" .
minisign -S -s "$key" -m "$work/$name" -x "$work/$name.minisig" \
  -t "corvantile $version $platform" >/dev/null
signature=$(base64 -w0 <"$work/$name.minisig")

json_text() {
  local text=$1 out="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      '"') out+='\"' ;;
      '\') out+='\\' ;;
      $'\n') out+='\n' ;;
      $'\t') out+='\t' ;;
      $'\r') out+='\r' ;;
      *)
        if [[ $c < ' ' ]]; then
          printf -v c '\\u%04x' "'$c"
        fi
        out+=$c
        ;;
    esac
  done
  printf '"%s"' "$out"
}

{
  printf '{"version":"%s","notes":%s,"pub_date":"%s",' "$version" "$(json_text "$notes")" \
    "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  printf '"platforms":{"%s":{"url":"%s/%s","signature":"%s"}}}\n' "$platform" "${url%/}" \
    "$name" "$signature"
} >"$work/latest.json"
mv -- "$work/$name" "$work/$name.minisig" "$work/latest.json" "$out/"
echo "make-release: $out/$name, its signature and latest.json for $version"
