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
source "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
mkdir -p "$shots"
start_xvfb

Q4T_PANEL_SCREENSHOT=$work/shot.png "$prog" --slot 2=can2txt --can "unix:$work/can.sock" --view window >"$log" 2>&1 &
app=$!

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
configure_until_taken $((cx + 2 * 117 + 39)) $((cy + 2 * 18 + 13))
press 7 42 39 13
expect 'timer 123 on, every 5 ms'
"$canpeer" "$work/can.sock" 123#414243 >/dev/null || fail "canpeer could not send"
expect '1006 "1006": "Message:ABC"'
sleep 0.3
screenshot "$shots/Lumo_linemon-message.png"
press 62 42 39 13
expect 'timer 123 off'
press 117 42 39 13
expect 'dialog closed'
expect_clean_end
echo "window test passed; screenshot $shots/Lumo_linemon-message.png"
