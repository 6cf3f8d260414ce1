#!/usr/bin/env bash
# Builds the program and runs it on the demo Mac (tools/demo/demo.fixture), inside
# the mock Mac launcher.
#
#   bash scripts/demo.sh [--prompt allow|cancel|refuse]
#   bash scripts/demo.sh --cli ARGS...
#
# --prompt sets how the stand-in password prompt answers (default: allow).
# --cli runs the command-line uninstaller instead, as root, with ARGS (everything after
# --cli), on a fresh demo Mac; only its output goes to standard output, and the script
# ends with its exit status.
# With a display (DISPLAY set) the window opens there; the demo ends when it is closed.
# Without one, the script starts a private X server (Xvfb) with a window manager
# (openbox), waits for the window, saves a screenshot to out/demo.png, closes the
# program and stops the X server.
#
# Writes only inside the repository: the build folder (build/, or $HLV_BUILD_DIR) and
# out/ (the demo Mac in out/demo-mac is built fresh each time).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HLV_BUILD_DIR:-$root/build}"
out="$root/out"
prompt=allow

usage() { echo "usage: bash scripts/demo.sh [--prompt allow|cancel|refuse] | --cli ARGS..." >&2; exit 2; }

cli=0
cli_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli=1; shift; cli_args=("$@"); break ;;
    --prompt) [ $# -ge 2 ] || usage; prompt="$2"; shift 2 ;;
    --prompt=*) prompt="${1#--prompt=}"; shift ;;
    -h|--help) usage ;;
    *) echo "demo: unknown argument: $1" >&2; usage ;;
  esac
done
case "$prompt" in allow|cancel|refuse) ;; *) echo "demo: --prompt must be allow, cancel or refuse" >&2; exit 2 ;; esac

# With --cli, standard output is the uninstaller's alone: the demo's own lines go to
# standard error.
if [ "$cli" -eq 1 ]; then exec 3>&1 1>&2; fi

bash "$root/scripts/setup.sh"

echo "demo: building the program and the tools in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
available="$(cmake --build "$build" --target help 2>/dev/null || true)"
targets=()
for t in HalvorenUninstaller halvoren-uninstall hlv-mockmac hlv-fixture hlv-pkgutil hlv-osascript; do
  if grep -qw -- "$t" <<<"$available"; then targets+=("$t"); fi
done
cmake --build "$build" -j2 --target "${targets[@]}"

bin="$build/bin"
for tool in halvoren-uninstaller halvoren-uninstall hlv-mockmac hlv-fixture hlv-pkgutil hlv-osascript; do
  [ -x "$bin/$tool" ] || { echo "demo: $bin/$tool was not built" >&2; exit 1; }
done

mac="$out/demo-mac"
mkdir -p "$out"
rm -rf "$mac"
"$bin/hlv-fixture" "$root/tools/demo/demo.fixture" "$mac"
echo "demo: demo Mac built in ${mac#"$root"/}"

if [ "$cli" -eq 1 ]; then
  # The user's files are the user's own, as on a Mac (uid 501, group staff).
  chown -R -h 501:20 "$mac/Users/demo"
  exec "$bin/hlv-mockmac" --bind "$bin" "$mac" -- "$bin/halvoren-uninstall" "${cli_args[@]}" 1>&3 3>&-
fi

export HLV_OSASCRIPT_PROMPT="$prompt"
run_app=("$bin/hlv-mockmac" --bind "$bin" "$mac" -- "$bin/halvoren-uninstaller")

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: opening the window on $DISPLAY (password prompt: $prompt)"
  exec "${run_app[@]}"
fi

# No display: a private X server, a window manager for the title bar, a screenshot.
helper_home="$out/demo-home"          # openbox and ImageMagick keep their caches here
display_file="$out/.demo-display"
log="$out/demo.log"
xvfb_pid="" wm_pid="" app_pid=""

stop() {
  local pid
  for pid in "$app_pid" "$wm_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$helper_home" "$display_file"
  return 0
}
trap stop EXIT

fail() { echo "demo: $*" >&2; [ -s "$log" ] && sed 's/^/demo: | /' "$log" >&2; exit 1; }

mkdir -p "$helper_home"
: > "$display_file"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.1
done
[ -s "$display_file" ] || fail "Xvfb did not report its display"
export DISPLAY=":$(tr -d '[:space:]' < "$display_file")"

HOME="$helper_home" XDG_CONFIG_HOME="$helper_home/.config" XDG_CACHE_HOME="$helper_home/.cache" \
  openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

echo "demo: running the program on the private display $DISPLAY (password prompt: $prompt)"
"${run_app[@]}" >"$log" 2>&1 &
app_pid=$!

window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Halvoren Uninstaller$' 2>/dev/null | head -n1 || true)"
[ -n "$window" ] || fail "no window named 'Halvoren Uninstaller' appeared"
sleep 2   # let it draw its list

HOME="$helper_home" import -window root "$out/demo.png"
echo "demo: screenshot saved to ${out#"$root"/}/demo.png"

# Close it as a user would (openbox's Alt+F4), and wait for it to quit.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true
for _ in $(seq 1 50); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "demo: the program did not quit after its window was closed; stopping it" >&2
  kill "$app_pid"
fi
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status"
echo "demo: the program quit cleanly"
