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
source "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
mkdir -p "$shots"
start_xvfb

Q4T_PANEL_SCREENSHOT=$work/shot.png "$prog" --slot 2=can2txt --view window >"$log" 2>&1 &
app=$!

click() { xdotool mousemove "$1" "$2" click 1; }

expect "client area at"
read -r cx cy < <(sed -n 's/.*client area at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$log" | head -1)
read -r wx wy ww < <(sed -n 's/^window at \([0-9]*\),\([0-9]*\) size \([0-9]*\)x.*/\1 \2 \3/p' "$log" | head -1)

# The slot box at 11,19 (35 x 12): click into it and type.
click $((cx + 2 * 11 + 35)) $((cy + 2 * 19 + 12))
xdotool type --delay 50 3
expect '1000 "Slot": "3"'
# The combo box at 59,19 (51 wide): its arrow at the right end; the fourth entry.
click $((cx + 2 * (59 + 51) - 8)) $((cy + 2 * 19 + 12))
sleep 0.5
xdotool key --delay 100 Down Down Down Down Return
expect '1001 "Baud Rate": "125K bps", entry 3'
screenshot "$shots/dialog.png"
# "Configure" at 117,18 (39 x 13): slot 3 holds no module, so no reply comes.
click $((cx + 2 * 117 + 39)) $((cy + 2 * 18 + 13))
expect 'message box "Error": "Q4TCAN Initialize Error, Error Code=-2"'
expect 'message box at'
screenshot "$shots/error-box.png"
read -r ox oy < <(sed -n 's/.*OK at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$log" | tail -1)
click "$ox" "$oy"
expect 'message box "Error" closed'
# Slot 2 holds the text reporter: configured without a word.
click $((cx + 2 * 11 + 35)) $((cy + 2 * 19 + 12))
xdotool key --delay 50 BackSpace
xdotool type --delay 50 2
expect '1000 "Slot": "2"'
configure_until_taken $((cx + 2 * 117 + 39)) $((cy + 2 * 18 + 13))
# "Start" at 7,42, then the caption's OK button (at the right of the caption bar).
click $((cx + 2 * 7 + 39)) $((cy + 2 * 42 + 13))
expect 'timer 123 on, every 5 ms'
click $((wx + ww - 43)) $((wy + 11))
expect 'dialog closed'
expect 'the panel program ended'
expect_clean_end
grep -q 'timer 123 off' "$log" || fail "the timer outlived the dialog"
echo "window test passed; screenshots in $shots"
