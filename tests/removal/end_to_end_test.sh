#!/usr/bin/env bash
# The real program in a mock Mac on the X server in DISPLAY: press Uninstall with the
# mouse, then check the mock Mac's files, the two scripts left in its /tmp, and the log.
# The log is read the way a user would take it: select all in the log pane, copy, and
# read the clipboard (xclip).
set -u
bin="$1"

fail() { echo "FAIL: $*"; exit 1; }

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run the tests through scripts/test.sh"
for tool in xdotool xclip; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh"
done
. "$(dirname "${BASH_SOURCE[0]}")/../x11_window.sh"
x11_prepare "$bin"

work="$(mktemp -d /tmp/hlv-removal-e2e-XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$pid" ] && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mac="$work/mac"
mkdir -p "$work/tmp"
cat >"$work/studio.fixture" <<'EOF'
user demo
bundle "/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3" com.halvoren.reverb.vst3
file "/Library/Application Support/Halvoren/Reverb/Impulses/Hall.wav" "hall"
file "/Library/Application Support/Halvoren/Reverb/Licence.dat" "licence key"
file "/Library/Application Support/Halvoren/Reverb/Licence.dat\r" "look-alike"
receipt com.halvoren.reverb.pkg /
    tree "Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3"
end
bundle "~/Library/Audio/Plug-Ins/CLAP/Halvoren Echo.clap" com.halvoren.echo.clap
file "~/Library/Application Support/Halvoren/Echo/User Presets/Mine.hvpreset" "mine"
file "~/Library/Application Support/Halvoren/Echo/settings.xml" "<s/>"
receipt com.halvoren.userplugins.pkg /Users/demo
    tree "Library/Audio/Plug-Ins/CLAP/Halvoren Echo.clap"
end
bundle "/Library/Audio/Plug-Ins/VST3/Other Verb.vst3" com.othermaker.verb
file "~/Library/Caches/AudioUnitCache/com.apple.audiounits.cache" "cache"
EOF
"$bin/hlv-fixture" "$work/studio.fixture" "$mac" || fail "could not build the mock Mac"

HLV_PKGUTIL_CALL_LOG=/tmp/pkgutil-calls \
  "$bin/hlv-mockmac" --tmp "$work/tmp" --bind "$bin" "$mac" -- "$bin/halvoren-uninstaller" \
  >"$work/app-output.txt" 2>&1 &
pid=$!

id=""
for _ in $(seq 1 150); do
  id=$(x11_windows_of "$pid" '^Halvoren Uninstaller$' | head -n1)
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program exited before showing its window: $(cat "$work/app-output.txt")"
  sleep 0.2
done
[ -n "$id" ] || fail "no window named 'Halvoren Uninstaller' appeared"

x11_wait_for_size "$bin" "$id" 720x560
sleep 0.5

# The Uninstall button is at (588, 516, 116, 28) of the 720 x 560 content: click its middle.
# The run writes the user-domain script at once; a click that came before the window took
# input leaves none, and is given again.
# While it waits, it nudges the program (x11_nudge), so a click that the program's event
# loop has not read yet is not taken for a lost one and given twice.
for _ in 1 2 3; do
  xdotool mousemove --window "$id" 646 530 click 1
  for i in $(seq 1 50); do
    [ -e "$work/tmp/halvoren-uninstall-user.sh" ] && break 2
    [ $((i % 5)) -eq 0 ] && x11_nudge "$bin" "$id"
    sleep 0.2
  done
done
[ -e "$work/tmp/halvoren-uninstall-user.sh" ] || fail "clicking Uninstall started no run"

# The run ends with a rescan; wait for the receipt to be forgotten, then for the rescan.
for _ in $(seq 1 300); do
  grep -q -- '--forget' "$work/tmp/pkgutil-calls" 2>/dev/null && break
  sleep 0.2
done
grep -q -- '--forget com.halvoren.reverb.pkg' "$work/tmp/pkgutil-calls" 2>/dev/null \
  || fail "the administrator step never forgot the receipt; /tmp holds: $(ls -A "$work/tmp"); pkgutil calls: $(cat "$work/tmp/pkgutil-calls" 2>/dev/null); program output: $(cat "$work/app-output.txt")"

# The log pane is at (14, 404, 692, 110): click into it, select all, copy, read the clipboard.
# The program answers the clipboard request from its event loop: a request it has not
# read yet is nudged along, and one left unanswered is given up after a few seconds.
log=""
for _ in $(seq 1 50); do
  xdotool mousemove --window "$id" 360 460 click 1
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.2
  x11_nudge "$bin" "$id"
  ( sleep 1; x11_nudge "$bin" "$id" ) &
  log=$(timeout 5 xclip -o -selection clipboard 2>/dev/null; printf x)
  wait $!
  log=${log%x}
  case "$log" in *"item(s) selected"*) break ;; esac
  sleep 0.3
done

expected_log="2 product(s) found. Tick what to remove, then Uninstall.
No Halvoren products found on this Mac.
6 item(s) selected, nothing left — done.
"
[ "$log" = "$expected_log" ] || fail "the log reads:
$log
expected:
$expected_log"

# Files: the selection and the cache went; the kept entries, the look-alike's neighbour,
# the other maker's plug-in and the receipt that no product claimed stayed.
h() { printf '%s' "$mac$1"; }
for gone in "/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3" \
            "/Library/Application Support/Halvoren/Reverb/Impulses" \
            "/Library/Application Support/Halvoren/Reverb/Licence.dat"$'\r' \
            "/Users/demo/Library/Audio/Plug-Ins/CLAP/Halvoren Echo.clap" \
            "/Users/demo/Library/Application Support/Halvoren/Echo/settings.xml" \
            "/Users/demo/Library/Caches/AudioUnitCache" \
            "/var/db/receipts/com.halvoren.reverb.pkg.plist"; do
  [ -e "$(h "$gone")" ] && fail "still there: $gone"
done
[ "$(cat "$(h "/Library/Application Support/Halvoren/Reverb/Licence.dat")")" = "licence key" ] \
  || fail "the kept licence changed"
[ "$(cat "$(h "/Users/demo/Library/Application Support/Halvoren/Echo/User Presets/Mine.hvpreset")")" = "mine" ] \
  || fail "the kept user preset changed"
[ -d "$(h "/Library/Audio/Plug-Ins/VST3/Other Verb.vst3")" ] || fail "the other maker's plug-in went"
[ -f "$(h "/var/db/receipts/com.halvoren.userplugins.pkg.plist")" ] || fail "an unclaimed receipt went"

# Scripts: byte for byte, carriage return included.
expected_user="#!/bin/sh
/bin/rm -rf '/Users/demo/Library/Audio/Plug-Ins/CLAP/Halvoren Echo.clap'
/bin/rm -rf '/Users/demo/Library/Application Support/Halvoren/Echo/settings.xml'
/bin/rm -rf '/Users/demo/Library/Caches/AudioUnitCache'"
[ "$(cat "$work/tmp/halvoren-uninstall-user.sh"; printf x)" = "$expected_user"$'\n'x ] \
  || fail "the user-domain script reads: $(cat -A "$work/tmp/halvoren-uninstall-user.sh")"

# The two support entries come in the order the file system lists them.
admin="$(cat "$work/tmp/halvoren-uninstall.sh"; printf x)"
head="#!/bin/sh
/bin/rm -rf '/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3'
"
impulses="/bin/rm -rf '/Library/Application Support/Halvoren/Reverb/Impulses'
"
lookalike="/bin/rm -rf '/Library/Application Support/Halvoren/Reverb/Licence.dat"$'\r'"'
"
tail="/usr/sbin/pkgutil --forget 'com.halvoren.reverb.pkg'
x"
[ "$admin" = "$head$impulses$lookalike$tail" ] || [ "$admin" = "$head$lookalike$impulses$tail" ] \
  || fail "the administrator script reads: $(cat -A "$work/tmp/halvoren-uninstall.sh")"

# Close the window; the program quits.
x11_close_and_wait "$bin" "$id" "$pid"
pid=""
echo "PASS: Uninstall clicked; files, scripts and log as expected"
