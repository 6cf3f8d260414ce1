#!/usr/bin/env bash
# scripts/debian-archive.sh over sample apt configurations: which entry it takes, in
# which order it reads the files, and what of the entry it keeps.
set -u
script="$1"
work="$(mktemp -d /tmp/hlv-debian-archive-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED: runs the script for trixie on $work/NAME (release bookworm).
check() {
  local got status
  got="$(bash "$script" trixie "$work/$1" bookworm 2>&1)"
  status=$?
  if [ "$2" = "FAILS" ]; then
    [ "$status" -ne 0 ] && [[ "$got" == *"no enabled deb entry for bookworm"* ]] && return
  else
    [ "$status" -eq 0 ] && [ "$got" = "$2" ] && return
  fi
  echo "FAIL: $1: got (status $status): $got"
  echo "      expected: $2"
  failures=$((failures + 1))
}

sample() { mkdir -p "$work/$1/sources.list.d"; cat >"$work/$1/$2"; }

# deb822: other products' and disabled entries, source-only entries and the security
# suite are passed over; comments and continued lines are read; the keyring is kept.
sample deb822 sources.list.d/debian.sources <<'X'
# a comment before the first paragraph
Types: deb
URIs: https://packages.example/node
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/other.gpg

Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

Types: deb deb-src
# a comment inside a paragraph
URIs: http://mirror.example/debian http://second.example/debian
Suites: bookworm-updates
  bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
X
check deb822 "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian trixie main"

# One-line format: comments, source lines, other suites and components are passed over;
# options in brackets (with blanks inside) give the keyring and trusted.
sample oneline sources.list <<'X'
# deb http://commented.example/debian bookworm main
deb-src http://src.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
deb http://contrib.example/debian bookworm contrib non-free
deb http://comment.example/debian bookworm contrib # main
deb [ arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg trusted=yes ] http://proxy.example:3142/debian bookworm main contrib # local cache
X
check oneline "deb [signed-by=/etc/apt/keyrings/mirror.gpg trusted=yes] http://proxy.example:3142/debian trixie main"

# Order: sources.list first, then sources.list.d by name across both formats; other
# file names in sources.list.d are not read.
sample order sources.list <<'X'
deb http://first.example/debian bookworm main
X
sample order sources.list.d/a.list.disabled <<'X'
deb http://disabled.example/debian bookworm main
X
check order "deb http://first.example/debian trixie main"
rm "$work/order/sources.list"
sample order sources.list.d/b.sources <<'X'
Types: deb
URIs: mirror+file:/etc/apt/mirrors/debian.list
Suites: bookworm
Components: main
X
sample order sources.list.d/c.list <<'X'
deb http://third.example/debian bookworm main
X
check order "deb mirror+file:/etc/apt/mirrors/debian.list trixie main"

# A key written into the entry itself cannot go into a one-line entry: the machine's
# trusted keys apply instead. A paragraph that ends a file ends there.
sample inline sources.list.d/debian.sources <<'X'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----
X
sample inline sources.list.d/later.list <<'X'
deb http://later.example/debian bookworm main
X
check inline "deb http://mirror.example/debian trixie main"

# Nothing for this release: said so, with a failing status.
sample none sources.list <<'X'
deb http://mirror.example/debian bullseye main
X
check none FAILS
mkdir -p "$work/empty"
check empty FAILS

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the archive entry is found and kept in every sample"
