# Helpers for tests that run the program under an X server of their own: start Xvfb on a free
# display, wait for a process's main window, choose menu commands and read window pictures.
# Sourced by the test scripts; every wait has a generous deadline and fails the test after it.

XVFB_PID=""

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts Xvfb on a display it chooses itself and exports DISPLAY.
start_xvfb() {
  local fifo=$WORK/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 30 number <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$number"
}

# end_processes PID...: SIGTERM closes the program as its close box does (the clip finished,
# the position saved), so each is given up to 10 s to end before it is killed.
end_processes() {
  local pid i
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

stop_xvfb() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; true; }

# waits SECONDS COMMAND...: runs COMMAND until it succeeds, at most SECONDS long.
waits() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# The visible top-level windows of a process whose name starts with TITLE.
windows_of() {   # pid title
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    case "$(xdotool getwindowname "$w" 2>/dev/null)" in "$2"*) echo "$w" ;; esac
  done
}

has_window() { [ -n "$(windows_of "$1" "$2")" ]; }   # pid title

# Sets WINDOW to the main window of the program started as PID (its title begins with
# "Suvane Copyright").
wait_main_window() {   # pid
  waits 60 has_window "$1" "Suvane Copyright" || fail "no main window of process $1"
  WINDOW=$(windows_of "$1" "Suvane Copyright" | head -n 1)
}

has_ended() { ! kill -0 "$1" 2>/dev/null; }   # pid

# Chooses a menu command by keyboard: opens the leftmost menu with a click on the menu bar,
# moves RIGHT menus to the right, then to item number DOWN (from 0), and presses Return. A
# menu opened by the click has no item highlighted yet; one reached by Right has its first.
menu_command() {   # window right down
  local geometry X Y
  geometry=$(xdotool getwindowgeometry --shell "$1") || fail "no window $1"
  X=$(echo "$geometry" | sed -n 's/^X=//p')
  Y=$(echo "$geometry" | sed -n 's/^Y=//p')
  xdotool mousemove $((X + 15)) $((Y + 8)) click 1
  sleep 0.5
  local k
  for ((k = 0; k < $2; k++)); do xdotool key Right; done
  local presses=$3
  [ "$2" -gt 0 ] || presses=$((presses + 1))
  for ((k = 0; k < presses; k++)); do xdotool key Down; done
  xdotool key Return
}

# The picture of a window as a PNG file.
shot() { import -window "$1" "$2"; }   # window file

# Number of pixels in which two pictures differ.
# (compare ends with 1 when they differ, which is no failure here.)
pixels_differing() { { compare -metric AE "$1" "$2" null: 2>&1 || true; } | cut -d' ' -f1; }
