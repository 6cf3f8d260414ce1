#!/usr/bin/env bash
# Starts the real program on the X server in DISPLAY and checks that it shows exactly
# one window titled "Halvoren Uninstaller" with a 720 x 560 content area, centred on
# the screen, that offers the window manager minimise and close but not maximise; that
# it quits cleanly when that window is asked to close; and that it printed nothing on
# the way. (That the window cannot be resized is checked in-process, in the view tests:
# on Linux a window with a native title bar never tells the X server either way.)
set -u
app="$1"
bin="$(dirname "$app")"
out="$(mktemp /tmp/hlv-app-window-test.XXXXXX)"
pid=""

fail() { echo "FAIL: $*"; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; exit 1; }
trap 'rm -f "$out"' EXIT

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run the tests through scripts/test.sh"
. "$(dirname "${BASH_SOURCE[0]}")/x11_window.sh"

x11_prepare "$bin"
"$app" --some-ignored-argument >"$out" 2>&1 &
pid=$!

ids=""
for _ in $(seq 1 100); do
  ids=$(x11_windows_of "$pid" '^Halvoren Uninstaller$')
  [ -n "$ids" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program exited before showing its window: $(cat "$out")"
  sleep 0.2
done
[ -n "$ids" ] || fail "no visible window named 'Halvoren Uninstaller' appeared"
sleep 0.5
ids=$(x11_windows_of "$pid")
count=$(echo "$ids" | grep -c .)
[ "$count" -eq 1 ] || fail "expected exactly one visible window, found $count"
id=$(echo "$ids" | head -n1)
[ "$(xdotool getwindowname "$id")" = "Halvoren Uninstaller" ] || fail "window title is '$(xdotool getwindowname "$id")'"
x11_wait_for_size "$bin" "$id" 720x560

geometry() { xwininfo "$@" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
                                  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'; }
read -r x y w h <<<"$(geometry -id "$id")"
read -r _ _ screen_w screen_h <<<"$(geometry -root)"
[ "${w}x$h" = "720x560" ] || fail "content area is ${w}x$h, expected 720x560"

# Centred: the same room on either side, give or take the rounding of an odd remainder.
dx=$(( 2 * x + w - screen_w )); dy=$(( 2 * y + h - screen_h ))
[ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] \
  || fail "the window is at ($x, $y), not centred on the ${screen_w}x$screen_h screen"

# What a window manager reads: the actions it may offer (EWMH) and the Motif functions
# (move 4 + minimise 8 + close 32; maximise would be 16).
actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS)
[ "$actions" = "_NET_WM_ALLOWED_ACTIONS(ATOM) = _NET_WM_ACTION_MINIMIZE, _NET_WM_ACTION_CLOSE" ] \
  || fail "the window allows: $actions"
motif=$(xprop -id "$id" _MOTIF_WM_HINTS | awk -F' = ' '{split($2, f, ", "); print f[2]}')
[ "$((motif))" -eq 44 ] || fail "the window's Motif functions are $motif, expected move, minimise and close (0x2c)"

x11_close_and_wait "$bin" "$id" "$pid"
pid=""
[ -s "$out" ] && fail "the program printed on its console: $(cat "$out")"
echo "PASS: one window 'Halvoren Uninstaller', ${w}x$h, centred, minimise and close, quit cleanly and silently"
