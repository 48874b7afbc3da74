# What the window tests share, sourced after they set prog (the program under test):
# an X server of their own, the program's output in $log, waiting for its lines, the
# screenshot of the panel member and the program's end. Skips (77) without Xvfb or xdotool.
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing: skipped"; exit 77; }
work=$(mktemp -d)
log=$work/out
app=
xvfb=
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Other X servers on this machine (other test runs, which may not see each other's lock
# files) take the low display numbers: a server of our own on a random high number, a
# new number when it does not come up, and the display used only while our server lives.
start_xvfb() {
  for _ in 1 2 3 4 5; do
    local n=$((200 + RANDOM % 700))
    Xvfb ":$n" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do
      kill -0 "$xvfb" 2>/dev/null || break
      xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
  done
  echo "Xvfb did not start"
  exit 1
}

fail() { echo "FAIL: $*"; echo "DISPLAY=$DISPLAY: $(xdotool getdisplaygeometry 2>&1)"; echo "--- program output"; cat "$log"; exit 1; }
seen() { grep -qF -- "$1" "$log"; }
# Waits up to 60 s (a bound for a loaded host only) for a line of the output holding the text.
expect() {
  for _ in $(seq 600); do seen "$1" && return 0; sleep 0.1; done
  fail "no line with: $1"
}

# The program runs as the rack's panel member, a child of the rack; its screenshot (it
# writes $work/shot.png on SIGUSR1) is copied to the path given.
screenshot() {
  rm -f "$work/shot.png"
  kill -USR1 "$(pgrep -P "$app" -f -- "$(basename "$prog") --member" | head -1)"
  for _ in $(seq 100); do [ -s "$work/shot.png" ] && seen "screenshot" && break; sleep 0.1; done
  sleep 0.2
  cp "$work/shot.png" "$1" || fail "no screenshot $1"
}

# The program's end, with exit status 0.
expect_clean_end() {
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  wait "$app"
  local rc=$?
  app=
  [ "$rc" -eq 0 ] || fail "exit status $rc"
}

# "Configure" (the button at X,Y in the window) until it takes: a module answers only once
# it has started, and a rack slower than the wall clock (a loaded host, the sanitizers)
# starts it later than a person's first click. An error box then is closed and the
# button pressed again, as a person would; at most five tries, each given 2 s.
configure_until_taken() {
  for try in 1 2 3 4 5; do
    local boxes
    boxes=$(grep -c 'message box "Error":' "$log")
    xdotool mousemove "$1" "$2" click 1
    sleep 2
    [ "$(grep -c 'message box "Error":' "$log")" -eq "$boxes" ] && return 0
    expect 'message box at'
    local ox oy
    read -r ox oy < <(sed -n 's/.*OK at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$log" | tail -1)
    xdotool mousemove "$ox" "$oy" click 1
    for _ in $(seq 100); do [ "$(grep -c 'message box "Error" closed' "$log")" -gt 0 ] && break; sleep 0.1; done
    sleep 1
  done
  fail "Configure did not take in five tries"
}
