#!/usr/bin/env bash
# Prints an apt source line (one-line format) for SUITE's main component from the Debian
# archive that this machine's apt already uses: the first enabled "deb" entry for the
# machine's own release with the main component, in the order apt reads its sources
# (sources.list, then the *.list and *.sources files of sources.list.d by name). The
# entry's address is used as it is (a mirror, a proxy's address, any apt method) with
# its signed-by keyring file and its trusted option, so the other suite is fetched the
# way the machine fetches its own.
#
#   debian-archive.sh SUITE [APT_ETC_DIR [RELEASE]]
#
# APT_ETC_DIR is /etc/apt unless given; RELEASE is VERSION_CODENAME of /etc/os-release
# unless given. Exits 1, saying so, when no entry fits.
set -euo pipefail

suite="${1:?usage: debian-archive.sh SUITE [APT_ETC_DIR [RELEASE]]}"
etc="${2:-/etc/apt}"
release="${3:-}"
if [ -z "$release" ]; then
  release="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
fi
[ -n "$release" ] || { echo "debian-archive: cannot tell this machine's Debian release" >&2; exit 1; }

files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
while IFS= read -r -d '' f; do files+=("$f"); done \
  < <(find "$etc/sources.list.d" -maxdepth 1 -type f \( -name '*.list' -o -name '*.sources' \) -print0 2>/dev/null | sort -z)

line=""
if [ ${#files[@]} -gt 0 ]; then
  line="$(awk -v release="$release" -v suite="$suite" '
    function has(list, word,    n, i, w) {
      n = split(list, w, /[ \t]+/)
      for (i = 1; i <= n; i++) if (w[i] == word) return 1
      return 0
    }
    function emit(uri, signedBy, trusted,    opts) {
      opts = ""
      if (signedBy ~ /^\//) opts = "signed-by=" signedBy
      if (tolower(trusted) == "yes") opts = opts (opts == "" ? "" : " ") "trusted=yes"
      print "deb " (opts == "" ? "" : "[" opts "] ") uri " " suite " main"
      found = 1
      exit
    }
    # deb822 (*.sources): paragraphs of "Field: value", continued on indented lines.
    function paragraphEnd(    uris) {
      if (inParagraph && tolower(f["enabled"]) != "no" && has(f["types"], "deb") &&
          has(f["suites"], release) && has(f["components"], "main")) {
        split(f["uris"], uris, /[ \t]+/)
        if (uris[1] != "") emit(uris[1], f["signed-by"], f["trusted"])
      }
      delete f
      inParagraph = 0
    }
    FNR == 1 { if (lastFile ~ /\.sources$/) paragraphEnd(); lastFile = FILENAME }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^#/) next
      if ($0 ~ /^[ \t]*$/) { paragraphEnd(); next }
      if ($0 ~ /^[ \t]/) { if (field != "") f[field] = f[field] " " $0; next }
      field = tolower($0); sub(/:.*/, "", field)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      f[field] = value
      inParagraph = 1
      next
    }
    # One-line format: deb [options] uri suite component...
    {
      sub(/#.*/, "")
      if ($1 != "deb") next
      rest = $0; sub(/^[ \t]*deb[ \t]+/, "", rest)
      opts = ""
      if (substr(rest, 1, 1) == "[") {
        e = index(rest, "]")
        if (e == 0) next
        opts = substr(rest, 2, e - 2)
        rest = substr(rest, e + 1); sub(/^[ \t]+/, "", rest)
      }
      n = split(rest, w, /[ \t]+/)
      if (n < 3 || w[2] != release) next
      main = 0
      for (i = 3; i <= n; i++) if (w[i] == "main") main = 1
      if (! main) next
      signedBy = ""; trusted = ""
      m = split(opts, o, /[ \t]+/)
      for (i = 1; i <= m; i++) {
        if (o[i] ~ /^signed-by=/) { signedBy = o[i]; sub(/^signed-by=/, "", signedBy) }
        if (o[i] ~ /^trusted=/) { trusted = o[i]; sub(/^trusted=/, "", trusted) }
      }
      emit(w[1], signedBy, trusted)
    }
    END { if (! found && lastFile ~ /\.sources$/) paragraphEnd() }
  ' "${files[@]}")"
fi

[ -n "$line" ] || { echo "debian-archive: no enabled deb entry for $release with main in the apt sources under $etc" >&2; exit 1; }
echo "$line"
