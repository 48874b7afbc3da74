#!/usr/bin/env bash
# The line monitor in a real window under Xvfb, in the rack's panel position with the text
# reporter in slot 2, driven through the toolkit's event path with xdotool: every click
# lands at the place the template gives its control (dialog units to pixels: x2 across,
# x2 down for the "System" 8-point font). Screenshots of the dialog and of its error box
# go to SHOT_DIR. Skipped (77) without Xvfb or xdotool.
#   window_test.sh PROGRAM SHOT_DIR
set -u
prog=$1
shots=$2
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing: skipped"; exit 77; }
mkdir -p "$shots"
work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -noreset -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$work/display")
# Up and taking clients.
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "Xvfb on $DISPLAY takes no clients"; exit 1; }

log=$work/out
Q4T_PANEL_SCREENSHOT=$work/shot.png "$prog" --slot 2=can2txt --view window >"$log" 2>&1 &
app=$!

fail() { echo "FAIL: $*"; echo "DISPLAY=$DISPLAY: $(xdotool getdisplaygeometry 2>&1)"; echo "--- program output"; cat "$log"; exit 1; }
# Waits (up to 20 s) for a line of the program's output containing the text.
wait_for() {
  for _ in $(seq 200); do grep -qF -- "$1" "$log" && return 0; sleep 0.1; done
  fail "no line with: $1"
}
# The program runs as the rack's panel member, a child of the rack.
panel_pid() { pgrep -P "$app" -f -- "$(basename "$prog") --member" | head -1; }
shot() {
  rm -f "$work/shot.png"
  kill -USR1 "$(panel_pid)"
  for _ in $(seq 100); do [ -s "$work/shot.png" ] && grep -q "^screenshot" "$log" && break; sleep 0.1; done
  sleep 0.2
  cp "$work/shot.png" "$shots/$1" || fail "no screenshot $1"
}
click() { xdotool mousemove "$1" "$2" click 1; }

wait_for "client area at"
read -r cx cy < <(sed -n 's/.*client area at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$log" | head -1)
read -r wx wy ww < <(sed -n 's/^window at \([0-9]*\),\([0-9]*\) size \([0-9]*\)x.*/\1 \2 \3/p' "$log" | head -1)

# The slot box at 11,19 (35 x 12): click into it and type.
click $((cx + 2 * 11 + 35)) $((cy + 2 * 19 + 12))
xdotool type --delay 50 3
wait_for '1000 "Slot": "3"'
# The combo box at 59,19 (51 wide): its arrow at the right end; the fourth entry.
click $((cx + 2 * (59 + 51) - 8)) $((cy + 2 * 19 + 12))
sleep 0.5
xdotool key --delay 100 Down Down Down Down Return
wait_for '1001 "Baud Rate": "125K bps", entry 3'
shot dialog.png
# "Configure" at 117,18 (39 x 13): slot 3 holds no module, so no reply comes.
click $((cx + 2 * 117 + 39)) $((cy + 2 * 18 + 13))
wait_for 'message box "Error": "Q4TCAN Initialize Error, Error Code=-2"'
wait_for 'message box at'
shot error-box.png
read -r ox oy < <(sed -n 's/.*OK at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$log" | tail -1)
click "$ox" "$oy"
wait_for 'message box "Error" closed'
# Slot 2 holds the text reporter: configured without a word.
click $((cx + 2 * 11 + 35)) $((cy + 2 * 19 + 12))
xdotool key --delay 50 BackSpace
xdotool type --delay 50 2
wait_for '1000 "Slot": "2"'
click $((cx + 2 * 117 + 39)) $((cy + 2 * 18 + 13))
sleep 1
[ "$(grep -c 'message box "Error":' "$log")" -eq 1 ] || fail "slot 2 did not take its set-up"
# "Start" at 7,42, then the caption's OK button (at the right of the caption bar).
click $((cx + 2 * 7 + 39)) $((cy + 2 * 42 + 13))
wait_for 'timer 123 on, every 5 ms'
click $((wx + ww - 43)) $((wy + 11))
wait_for 'dialog closed'
wait_for 'the panel program ended'
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app"
rc=$?
app=
[ "$rc" -eq 0 ] || fail "exit status $rc"
grep -q 'timer 123 off' "$log" || fail "the timer outlived the dialog"
echo "window test passed; screenshots in $shots"
