#!/usr/bin/env bash
# Checks how setup-deps derives its source-package entry from the machine's
# apt sources, on fake apt folders in a temporary folder.
# Usage: deb_src_test.sh path/to/scripts/deb-src.sh
set -uo pipefail
. "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Builds a fake apt folder from "name<TAB>content" arguments.
make_apt() {
  local dir="$tmp/$1"; shift
  mkdir -p "$dir/sources.list.d"
  local entry
  for entry in "$@"; do
    printf '%b\n' "${entry#*	}" >"$dir/${entry%%	*}"
  done
  printf '%s' "$dir"
}

debian_security='Types: deb\nURIs: http://security.example/debian-security\nSuites: bookworm-security\nComponents: main\n'
other_vendor='Types: deb\nURIs: https://vendor.example/apt\nSuites: nodistro\nComponents: main\n'

# name | files | expected archive ("" when none is configured)
cases=(
  "mirror beside other archives|sources.list.d/debian.sources	${debian_security}\n${other_vendor}\nTypes: deb\nURIs: http://mirror.example/debian/\nSuites: bookworm bookworm-updates\nComponents: main|http://mirror.example/debian"
  "disabled stanza skipped, keys in any case|sources.list.d/a.sources	Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\nEnabled: no\n\n# a proxy\ntypes: deb deb-src\nuris: http://proxy.example:3142/debian\nsuites: bookworm\ncomponents: main|http://proxy.example:3142/debian"
  "uris on a continuation line|sources.list.d/a.sources	Types: deb\nURIs:\n  http://cont.example/debian\nSuites: stable\nComponents: main|http://cont.example/debian"
  "one-line sources.list|sources.list	# deb http://commented.example/debian bookworm main\ndeb cdrom:[Debian 12]/ bookworm main\ndeb http://security.example/debian-security bookworm-security main\ndeb [arch=amd64 signed-by=/k.gpg] http://line.example/debian bookworm main|http://line.example/debian"
  "a .sources file before sources.list|sources.list	deb http://line.example/debian bookworm main	sources.list.d/d.sources	Types: deb\nURIs: http://stanza.example/debian\nSuites: bookworm\nComponents: main|http://stanza.example/debian"
  "own entry is not a source|sources.list.d/kx-deb-src.sources	Types: deb-src\nURIs: http://old.example/debian\nSuites: trixie sid\nComponents: main|"
  "other vendors only|sources.list.d/v.sources	${other_vendor}	sources.list	deb http://archive.example/ubuntu jammy main|"
  "nothing configured||"
)

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name files want <<<"$c"
  n=$((n + 1))
  entries=()
  # Files are "path<TAB>content" pairs joined by tabs.
  IFS='	' read -r -a parts <<<"$files"
  for ((i = 0; i + 1 < ${#parts[@]}; i += 2)); do entries+=("${parts[i]}	${parts[i + 1]}"); done
  dir=$(make_apt "case$n" "${entries[@]+"${entries[@]}"}")
  got=$(kx_debian_archive "$dir") || got=""
  [ "$got" = "$want" ] || fail "$name: archive '$got', expected '$want'"
done

# With no archive, the entry is not written and the message says what is needed.
dir=$(make_apt none "sources.list.d/v.sources	${other_vendor}")
if msg=$(kx_sync_deb_src "$dir" 2>&1); then fail "sync without an archive succeeded"; fi
[[ "$msg" == *"no Debian archive is configured"* ]] || fail "unclear message: $msg"
[ ! -e "$dir/sources.list.d/kx-deb-src.sources" ] || fail "entry written without an archive"

# An entry from an earlier version naming another host is replaced, not added
# to; a second run changes nothing.
dir=$(make_apt replace \
  "sources.list.d/debian.sources	Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\nComponents: main" \
  "sources.list.d/kx-deb-src.sources	Types: deb-src\nURIs: http://old.example/debian\nSuites: trixie sid\nComponents: main")
own="$dir/sources.list.d/kx-deb-src.sources"
kx_sync_deb_src "$dir" || fail "first sync failed"
[ "$KX_DEB_SRC_CHANGED" = 1 ] || fail "first sync reported no change"
want_entry='Types: deb-src
URIs: http://mirror.example/debian
Suites: trixie sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
[ "$(cat "$own")" = "$want_entry" ] || fail "entry after sync: $(cat "$own")"
[ "$(grep -rl 'trixie sid' "$dir" | wc -l)" = 1 ] || fail "more than one source entry for trixie and sid"
touch -d '2000-01-01' "$own"
before=$(stat -c '%i %Y %s' "$own")
kx_sync_deb_src "$dir" || fail "second sync failed"
[ "$KX_DEB_SRC_CHANGED" = 0 ] || fail "second sync reported a change"
[ "$(stat -c '%i %Y %s' "$own")" = "$before" ] || fail "second sync rewrote the entry"
[ "$(ls "$dir/sources.list.d" | wc -l)" = 2 ] || fail "second sync added files: $(ls "$dir/sources.list.d")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "deb-src: all cases pass"
