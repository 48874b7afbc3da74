#!/usr/bin/env bash
# Screenshots of the six dialog programs' windows under Xvfb, for the README:
#   scripts/panel_screenshots.sh [BUILD_DIR] [OUT_DIR]     (default build, docs/panel)
set -eu
build=${1:-build}
out=${2:-docs/panel}
command -v Xvfb >/dev/null || { echo "Xvfb missing (scripts/setup.sh installs it)"; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
Xvfb -noreset -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
for p in Lumo_linemon Tarvo_linemon Lumo_pkt_send Tarvo_pkt_send Lumo_timerctl Tarvo_timerctl; do
  rm -f "$work/shot.png"
  Q4T_PANEL_SCREENSHOT=$work/shot.png "$build/bin/$p" --alone --view window >"$work/log" 2>&1 &
  app=$!
  for _ in $(seq 100); do grep -q "client area" "$work/log" && break; sleep 0.1; done
  sleep 0.5
  kill -USR1 $app
  for _ in $(seq 100); do [ -s "$work/shot.png" ] && break; sleep 0.1; done
  sleep 0.2
  cp "$work/shot.png" "$out/$p.png"
  kill $app
  wait $app 2>/dev/null || true
  echo "$out/$p.png"
done
