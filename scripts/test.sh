#!/usr/bin/env bash
# Builds everything and runs every test. Installs what it needs first
# (scripts/setup.sh), and starts its own X server (Xvfb) for the tests that
# open windows.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HLV_BUILD_DIR:-$root/build}"

# HLV_SANITIZE=1 builds and runs the same suite with AddressSanitizer and
# UndefinedBehaviorSanitizer; give it a build folder of its own (HLV_BUILD_DIR).
sanitize=OFF
case "${HLV_SANITIZE:-0}" in 0|OFF|off|"") ;; *) sanitize=ON ;; esac

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLV_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j"$(nproc)"

# A private X server, so the tests never draw on (or depend on) a user's desktop. Xvfb
# picks a free display number itself and writes it to descriptor 3 (-displayfd) once it
# listens, so two runs started together never share one. -noreset keeps the atoms the
# window tests make when their last client leaves.
xvfb_pid=""
display_file="$(mktemp /tmp/hlv-test-display.XXXXXX)"
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$display_file"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  display="$(head -n1 "$display_file")"
  [[ "$display" =~ ^[0-9]+$ ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[[ "$display" =~ ^[0-9]+$ ]] || { echo "test: could not start Xvfb" >&2; exit 1; }
export DISPLAY=":$display"

cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
