#!/usr/bin/env bash
# Two copies of the program side by side, each in a folder of its own with its profile
# Suvane.ini beside it, on the demo camera: the settings dialog open in one (which holds that
# copy's frame lock) must not stop the other's picture. A third copy started from the second
# one's folder (its profile and camera) brings that window to the front, says so in a box and
# ends with 0, leaving the camera to the window that has it. When the copies have ended, the
# shared-memory files of their locks are gone.
# usage: test_two_copies.sh SUVANE_EXECUTABLE
# With SUVANE_TEST_SCREENSHOTS=FOLDER the screen is kept there with both windows running
# (both-copies.png) and with the first one's settings dialog open (settings-open.png).
set -euo pipefail
suvane=$1
WORK=$(mktemp -d /tmp/suvane-two-copies.XXXXXX)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb_session.sh"
pids=()
cleanup() {
  end_processes "${pids[@]}"
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$WORK/runtime SUVANE_DEMO_CAMERA=only QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
start_xvfb

start_copy() {   # folder x: sets PID
  mkdir -p "$1"
  cp "$suvane" "$1/suvane"
  printf '[Config]\nEasyInfo=1\nFront=0\n[Window]\nX=%s\nY=470\n' "$2" >"$1/Suvane.ini"
  "$1/suvane" >>"$WORK/log" 2>&1 &
  PID=$!
  pids+=("$PID")
}
start_copy "$WORK/first" 10; first=$PID
start_copy "$WORK/second" 700; second=$PID
wait_main_window "$first"; first_window=$WINDOW
wait_main_window "$second"; second_window=$WINDOW
keep_screen() { [ -z "${SUVANE_TEST_SCREENSHOTS:-}" ] || import -window root "$SUVANE_TEST_SCREENSHOTS/$1"; }
sleep 1
keep_screen both-copies.png
# The shared-memory objects of each copy's locks: two each, none shared with the other copy.
locks_of() { grep -o '/dev/shm/[^ ]*' "/proc/$1/maps" | sort -u; }
first_locks=$(locks_of "$first")
second_locks=$(locks_of "$second")
[ "$(echo "$first_locks" | wc -l)" = 2 ] && [ "$(echo "$second_locks" | wc -l)" = 2 ] ||
  fail "expected two lock objects per copy: $first_locks / $second_locks"
[ -z "$(comm -12 <(echo "$first_locks") <(echo "$second_locks"))" ] || fail "the copies share a lock"

echo "== the settings dialog open in the first copy"
menu_command "$first_window" 1 0   # 設定 → 動体検知設定
waits 30 has_window "$first" "設定" || fail "the settings dialog did not open"
dialog=$(windows_of "$first" "設定" | head -n 1)
sleep 1
shot "$second_window" "$WORK/second-1.png"
sleep 2
shot "$second_window" "$WORK/second-2.png"
keep_screen settings-open.png
# (The dialog, larger than the first window and centred on it, hides that window's picture.)
moved=$(pixels_differing "$WORK/second-1.png" "$WORK/second-2.png")
[ "$moved" -gt 100 ] || fail "the second copy's picture stood still ($moved pixels changed)"
echo "second copy's picture: $moved pixels changed in 2 s"

echo "== a third copy from the second one's folder"
stacking() { xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'; }
position_in_stack() { stacking | grep -n -x "$(printf '0x%x' "$1")" | cut -d: -f1; }
[ "$(position_in_stack "$dialog")" -lt "$(position_in_stack "$second_window")" ] ||
  fail "the test needs the dialog above the second window at first"
"$WORK/second/suvane" >>"$WORK/log" 2>&1 &
third=$!
pids+=("$third")
waits 60 has_window "$third" "Suvane" || fail "the third copy showed no message"
box=$(windows_of "$third" "Suvane" | head -n 1)
[ -z "$(windows_of "$third" "Suvane Copyright")" ] || fail "the third copy opened a main window"
# xwininfo lists the top-most window first.
waits 30 eval '[ "$(position_in_stack "$second_window")" -lt "$(position_in_stack "$dialog")" ]' ||
  fail "the second copy's window was not brought to the front"
xdotool windowfocus --sync "$box" key Return
waits 30 has_ended "$third" || fail "the third copy did not end after its message"
status=0; wait "$third" || status=$?
[ "$status" = 0 ] || fail "the third copy ended with $status"
has_ended "$first" || has_ended "$second" && fail "a running copy ended"

echo "== the copies end: their locks leave nothing in /dev/shm"
end_processes "$first" "$second"
for f in $first_locks $second_locks; do
  [ ! -e "$f" ] || fail "$f is left after its copy ended"
done
echo "passed"
