#!/usr/bin/env bash
# The line monitor in a window under Xvfb with the text reporter in slot 2 and a CAN node
# on the rack's bus, paced to the wall clock as a person sees it: slot 2 and "  1 M bps"
# chosen, "Configure", "Start", a frame 123h "ABC" from the node, and the receive box
# shows "Message:ABC" (screenshot SHOT_DIR/Lumo_linemon-message.png); "Stop", "Exit".
# Clicks go through the toolkit's event path with xdotool, at the template's places (a
# dialog unit is 2 pixels each way). Skipped (77) without Xvfb or xdotool.
#   window_message_test.sh PROGRAM CANPEER SHOT_DIR
set -u
prog=$1
canpeer=$2
shots=$3
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing: skipped"; exit 77; }
mkdir -p "$shots"
work=$(mktemp -d)
trap '[ -n "${app:-}" ] && kill "$app" 2>/dev/null; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Other X servers on this machine (other test runs, which may not see each other's lock
# files) take the low display numbers: a server of our own on a random high number, a
# new number when it does not come up, and the display used only while our server lives.
xvfb=
for _ in 1 2 3 4 5; do
  n=$((200 + RANDOM % 700))
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:$n
  for _ in $(seq 50); do
    kill -0 "$xvfb" 2>/dev/null || break
    xdotool getdisplaygeometry >/dev/null 2>&1 && break 2
    sleep 0.1
  done
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
done
[ -n "$xvfb" ] || { echo "Xvfb did not start"; exit 1; }

log=$work/out
Q4T_PANEL_SCREENSHOT=$work/shot.png "$prog" --slot 2=can2txt --can "unix:$work/can.sock" --view window >"$log" 2>&1 &
app=$!

fail() { echo "FAIL: $*"; echo "--- program output"; cat "$log"; exit 1; }
seen() { grep -qF -- "$1" "$log"; }
# Waits up to 60 s (a bound for a loaded host only) for a line of the output holding the text.
expect() {
  for _ in $(seq 600); do seen "$1" && return 0; sleep 0.1; done
  fail "no line with: $1"
}
# A click on the middle of the control at X,Y (W x H) in dialog units.
press() { xdotool mousemove $((cx + 2 * $1 + $3)) $((cy + 2 * $2 + $4)) click 1; }

expect "client area at"
read -r cx cy < <(sed -n 's/.*client area at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$log" | head -1)
press 11 19 35 12
xdotool type --delay 50 2
expect '1000 "Slot": "2"'
# The combo box's arrow at its right end; the eighth entry.
xdotool mousemove $((cx + 2 * (59 + 51) - 8)) $((cy + 2 * 19 + 12)) click 1
sleep 0.5
xdotool key --delay 100 Down Down Down Down Down Down Down Down Return
expect '1001 "Baud Rate": "  1 M bps", entry 7'
press 117 18 39 13
press 7 42 39 13
expect 'timer 123 on, every 5 ms'
seen 'message box' && fail "Configure did not take"
"$canpeer" "$work/can.sock" 123#414243 >/dev/null || fail "canpeer could not send"
expect '1006 "1006": "Message:ABC"'
sleep 0.3
panel=$(pgrep -P "$app" -f -- "$(basename "$prog") --member" | head -1)
kill -USR1 "$panel"
for _ in $(seq 100); do [ -s "$work/shot.png" ] && seen "screenshot" && break; sleep 0.1; done
sleep 0.2
cp "$work/shot.png" "$shots/Lumo_linemon-message.png" || fail "no screenshot"
press 62 42 39 13
expect 'timer 123 off'
press 117 42 39 13
expect 'dialog closed'
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app"
rc=$?
app=
[ "$rc" -eq 0 ] || fail "exit status $rc"
echo "window test passed; screenshot $shots/Lumo_linemon-message.png"
