#!/usr/bin/env bash
# Starts the program under a private Xvfb display and saves a picture of its main window.
# Usage: scripts/screenshot.sh [build-dir] [output.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/main-window.png}
display=:${ALEACAST_SCREENSHOT_DISPLAY:-97}

mkdir -p "$(dirname "$out")"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/src/aleacast" &
app=$!
window=""
for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Aleacast' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the main window did not appear" >&2; exit 1; }
sleep 0.5 # let the first paint finish
DISPLAY=$display import -window "$window" "$out"
echo "screenshot: $out"
