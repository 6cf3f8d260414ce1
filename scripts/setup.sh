#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12, and
# unpacks JUCE 8 into .deps/juce. Idempotent: a second run with everything in
# place only checks and returns.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/.deps"
juce_version="8.0.6+ds-2"

packages=(
  build-essential cmake pkg-config git python3 perl
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
  libplist-dev libplist-utils
  libgtest-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils xclip openbox imagemagick fonts-dejavu-core
  util-linux procps ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# JUCE 8 is only packaged from Debian 13 on. Fetch its two source packages through
# a private apt configuration (the system's sources stay untouched) and unpack them.
# The archive is the one this machine's own apt sources name, so a mirror or a proxy
# that the machine uses serves this too; apt's settings in /etc/apt/apt.conf.d (a
# proxy, say) still apply, since only the source list, the lists and the cache are
# redirected.
stamp="$deps/juce/.version"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$juce_version" ]; then
  echo "setup: fetching JUCE $juce_version"
  apt_dir="$deps/apt"
  rm -rf "$apt_dir" "$deps/juce"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$deps/juce"
  bash "$root/scripts/debian-archive.sh" trixie > "$apt_dir/sources.list"
  : > "$apt_dir/status"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::Status=$apt_dir/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_opts[@]}" -qq update
  (cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" -qq download \
      "juce-modules-source=$juce_version" "juce-modules-source-data=$juce_version")
  for deb in "$apt_dir"/debs/*.deb; do dpkg-deb -x "$deb" "$deps/juce"; done
  rm -rf "$apt_dir"
  echo "$juce_version" > "$stamp"
fi
