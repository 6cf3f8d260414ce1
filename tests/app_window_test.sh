#!/usr/bin/env bash
# Starts the real program on the X server in DISPLAY and checks that it shows
# exactly one window titled "Halvoren Uninstaller" with a 720 x 560 content
# area, and that it quits cleanly when that window is asked to close.
set -u
app="$1"
closer="$(dirname "$app")/hlv-x11-close"

fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; exit 1; }

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run the tests through scripts/test.sh"

"$closer" --prepare || fail "cannot reach the X server"
"$app" --some-ignored-argument >/tmp/hlv-app-window-test.$$ 2>&1 &
pid=$!
trap 'rm -f /tmp/hlv-app-window-test.$$' EXIT

ids=""
for _ in $(seq 1 100); do
  ids=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Halvoren Uninstaller$' 2>/dev/null)
  [ -n "$ids" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program exited before showing its window"
  sleep 0.2
done
[ -n "$ids" ] || fail "no visible window named 'Halvoren Uninstaller' appeared"
sleep 0.5
ids=$(xdotool search --all --onlyvisible --pid "$pid" --name '.' 2>/dev/null)
count=$(echo "$ids" | grep -c .)
[ "$count" -eq 1 ] || fail "expected exactly one visible window, found $count"
id=$(echo "$ids" | head -n1)
[ "$(xdotool getwindowname "$id")" = "Halvoren Uninstaller" ] || fail "window title is '$(xdotool getwindowname "$id")'"

size=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "720x560" ] || fail "content area is $size, expected 720x560"

"$closer" "$id" || fail "could not send the close request"
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit after its window was closed"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program exited with status $status"
echo "PASS: one window 'Halvoren Uninstaller', $size, quit cleanly"
