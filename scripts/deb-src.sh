# Source-package entries for Debian's next release and unstable, taken from
# the archive the machine already uses (a mirror or proxy works as well as
# the main archive). Sourced by setup-deps.sh; the apt folder is a parameter
# so the logic can be tried on fake sources.

# The file this writes; it is never read back as one of the machine's sources.
KX_DEB_SRC_FILE=kx-deb-src.sources

# Debian suite names; "-security" suites live in a separate archive.
kx_debian_suite_re='^(buster|bullseye|bookworm|trixie|forky|duke|sid|oldoldstable|oldstable|stable|testing|unstable)(-updates|-backports|-proposed-updates)?$'

# Prints the URI of the first enabled Debian archive configured under $1
# (sources.list.d/*.sources, then sources.list and sources.list.d/*.list).
kx_debian_archive() {
  local dir="$1" f files=()
  for f in "$dir"/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "${f##*/}" != "$KX_DEB_SRC_FILE" ] && files+=("$f")
  done
  local uri=""
  if [ ${#files[@]} -gt 0 ]; then
    # deb822 stanzas: blank-line separated "Key: value" fields, keys in any case.
    uri=$(awk -v re="$kx_debian_suite_re" '
      function flush(   n, i, s, u) {
        if (uris != "" && enabled != "no" && types ~ /(^| )deb(-src)?( |$)/) {
          n = split(suites, s, " ")
          for (i = 1; i <= n; i++) if (s[i] ~ re) break
          if (i <= n) {
            n = split(uris, u, " ")
            for (i = 1; i <= n; i++) if (u[i] !~ /^cdrom:/) { print u[i]; done = 1; exit }
          }
        }
        types = uris = suites = enabled = ""; key = ""
      }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (key == "uris") uris = uris " " $0; else if (key == "suites") suites = suites " " $0; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        val = substr($0, index($0, ":") + 1)
        if (key == "types") types = val
        else if (key == "uris") uris = val
        else if (key == "suites") suites = val
        else if (key == "enabled") { gsub(/[ \t]/, "", val); enabled = tolower(val) }
      }
      END { if (!done) flush() }
    ' "${files[@]}")
  fi
  if [ -z "$uri" ]; then
    files=()
    for f in "$dir"/sources.list "$dir"/sources.list.d/*.list; do
      [ -f "$f" ] && files+=("$f")
    done
    if [ ${#files[@]} -gt 0 ]; then
      # One-line entries: deb [options] URI suite components...
      uri=$(sed -e 's/#.*//' -e 's/\[[^]]*\]//' "${files[@]}" | awk -v re="$kx_debian_suite_re" '
        ($1 == "deb" || $1 == "deb-src") && $2 !~ /^cdrom:/ && $3 ~ re { print $2; exit }')
    fi
  fi
  [ -n "$uri" ] || return 1
  printf '%s\n' "${uri%/}"
}

# Writes $1/sources.list.d/kx-deb-src.sources unless it already holds the
# entry derived from the machine's archive. Sets KX_DEB_SRC_CHANGED to 1 when
# it wrote the file, else 0. Uses $SUDO for the write when set.
kx_sync_deb_src() {
  local dir="$1" uri
  KX_DEB_SRC_CHANGED=0
  if ! uri=$(kx_debian_archive "$dir"); then
    echo "setup-deps: no Debian archive is configured in $dir/sources.list.d/*.sources or $dir/sources.list;" \
      "add the machine's Debian source (for example a 'deb' line for bookworm) and run this again." >&2
    return 1
  fi
  local f="$dir/sources.list.d/$KX_DEB_SRC_FILE"
  local want
  want="Types: deb-src
URIs: $uri
Suites: trixie sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  if [ -f "$f" ] && [ "$(cat "$f")" = "$want" ]; then
    return 0
  fi
  printf '%s\n' "$want" | ${SUDO:-} tee "$f" >/dev/null || return 1
  KX_DEB_SRC_CHANGED=1
}
