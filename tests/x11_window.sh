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

# x11_close_and_wait BINDIR WINDOW PID: sends the close request and waits for PID (a
# child of this shell) to quit; fails unless it ends by itself with status 0.
x11_close_and_wait() {
  local status
  "$1/hlv-x11-close" "$2" || fail "could not send the close request"
  for _ in $(seq 1 50); do
    kill -0 "$3" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$3" 2>/dev/null && fail "the program did not quit after its window was closed"
  wait "$3"
  status=$?
  [ "$status" -eq 0 ] || fail "the program exited with status $status"
}
