# Shared by the tests that drive the real program's window on the X server in DISPLAY.
# Source it after defining fail().

# x11_prepare BINDIR: makes the window-manager atoms the program looks for (a bare X
# server has none) and checks that the server keeps them. Every test that opens the
# program's window calls it first, whatever ran before on the same server.
x11_prepare() {
  local why
  why=$("$1/hlv-x11-close" --prepare 2>&1) || fail "$why"
}

x11_descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    x11_descendants "$child"
  done
}

# x11_windows_of PID [NAME_REGEX]: the visible windows of PID or of a process below it
# (the mock Mac launcher runs the program as its child). The program puts its process ID
# on its window (_NET_WM_PID), so another program's window on the same server never
# matches, whatever its name.
x11_windows_of() {
  local p
  for p in "$1" $(x11_descendants "$1"); do
    xdotool search --all --onlyvisible --pid "$p" --name "${2:-.}" 2>/dev/null
  done
}

# x11_nudge BINDIR WINDOW: sends WINDOW an event the program ignores, so that events
# already waiting in its Xlib queue are read (see hlv-x11-close --nudge). A test calls it
# now and then while it waits for the program to act on a click or a close request.
x11_nudge() {
  "$1/hlv-x11-close" --nudge "$2" 2>/dev/null
}

# x11_wait_for_size BINDIR WINDOW WIDTHxHEIGHT: waits up to 10 s for WINDOW to take that
# size (under load a window can be mapped before it takes its final size) and fails if
# it does not.
x11_wait_for_size() {
  local size i
  for i in $(seq 1 50); do
    size=$(xwininfo -id "$2" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [ "$size" = "$3" ] && return 0
    [ $((i % 5)) -eq 0 ] && x11_nudge "$1" "$2"
    sleep 0.2
  done
  fail "content area is $size, expected $3"
}

# x11_close_and_wait BINDIR WINDOW PID: sends the close request and waits for PID (a
# child of this shell) to quit; fails unless it ends by itself with status 0.
x11_close_and_wait() {
  local status i
  "$1/hlv-x11-close" "$2" || fail "could not send the close request"
  for i in $(seq 1 50); do
    kill -0 "$3" 2>/dev/null || break
    [ $((i % 5)) -eq 0 ] && x11_nudge "$1" "$2"
    sleep 0.2
  done
  kill -0 "$3" 2>/dev/null && fail "the program did not quit after its window was closed"
  wait "$3"
  status=$?
  [ "$status" -eq 0 ] || fail "the program exited with status $status"
}
