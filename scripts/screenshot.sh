#!/usr/bin/env bash
# Runs the program under a private Xvfb display, opens each of its windows from the keyboard as
# a user would, and saves a picture of each at each scale factor (the connections window with
# browser players let in):
#   docs/screenshots/<window>-<scale>x.png, window one of main, log, settings, connecting,
#   about, connections; and docs/main-window.png, the main window at scale 1.
# Usage: scripts/screenshot.sh [build-dir] [output-dir] [scales]
# Each table runs in a network namespace of its own where it can, so hosting on port 1812 there
# takes nothing from the machine; needs xdotool and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/screenshots}
scales=${3:-1 1.5 2}
display=:${ALEACAST_SCREENSHOT_DISPLAY:-97}
export DISPLAY=$display

mkdir -p "$out"
Xvfb "$display" -screen 0 2560x2048x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids=()
cleanup() { kill "${pids[@]}" "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A shell in a fresh network namespace with its loopback up and a home network's address for
# the links to browser players, or the machine's network if the system refuses one.
isolated() {
    if unshare -rn true 2>/dev/null; then
        unshare -rn bash -c 'ip link set lo up && { ip link add lan0 type bridge \
            && ip address add 192.168.1.20/24 dev lan0 && ip link set lan0 up || true; } \
            && exec "$@"' bash "$@"
    else
        echo "screenshot: no private network; using the machine's port 1812" >&2
        "$@"
    fi
}

wait_window() { # process id, name pattern; prints the window id
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | tail -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "screenshot: no window named $2" >&2
    return 1
}

keys() { # window id, then xdotool key names, pressed one by one with a pause for the program
    local id=$1
    shift
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    for key in "$@"; do
        xdotool key --clearmodifiers "$key"
        sleep 0.15
    done
}

typed() { # window id, text
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool type --delay 20 "$2"
}

shot() { # window id, file
    sleep 1 # let the last paint finish
    import -window "$1" "$2"
    echo "screenshot: $2"
}

# One table at one scale, run inside its own namespace: a copy that hosts and a copy that
# plays at it, each window opened by keys.
table_session() {
    local scale=$1
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$build/src/aleacast" &
    local host=$!
    local hostmain
    hostmain=$(wait_window "$host" '^Aleacast$')
    # File > Server Mode: the menu opens on its first item.
    keys "$hostmain" alt+f Return
    wait_window "$host" '^Aleacast - Server Mode$' >/dev/null

    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$build/src/aleacast" &
    local player=$!
    local main
    main=$(wait_window "$player" '^Aleacast$')
    # Three rolls with a comment: Tab to the comment, back to the slider and to Roll!.
    keys "$main" Tab Tab Tab Tab Tab Tab
    typed "$main" "for the ogre"
    keys "$main" shift+Tab shift+Tab Right Right shift+Tab space
    shot "$main" "$out/main-${scale}x.png"
    keys "$main" shift+Tab space
    shot "$main" "$out/log-${scale}x.png"
    # File > Settings: S moves on from Server Mode, where the menu opens, to Settings.
    keys "$main" alt+f s Return
    local settings
    settings=$(wait_window "$player" '^Settings$')
    typed "$settings" "127.0.0.1"
    keys "$settings" Tab
    typed "$settings" "Bob"
    shot "$settings" "$out/settings-${scale}x.png"
    keys "$settings" Tab Return
    # File > Connect!, then one roll that names Bob at the host.
    keys "$main" alt+f n
    local connecting
    connecting=$(wait_window "$player" '^Connecting$')
    wait_window "$player" '^Aleacast - Connected to' >/dev/null
    shot "$connecting" "$out/connecting-${scale}x.png"
    keys "$connecting" Tab Return
    # Roll! again: it follows Show Log, where the focus was left.
    keys "$main" Tab space
    keys "$main" alt+a
    local about
    about=$(wait_window "$player" '^About Aleacast$')
    shot "$about" "$out/about-${scale}x.png"
    keys "$about" Escape

    # File > Connections... on the host.
    keys "$hostmain" alt+f c
    local connections
    connections=$(wait_window "$host" '^TCP Server$')
    # Shift+Tab from the first control reaches the last, the box for browser players.
    keys "$connections" shift+Tab space
    shot "$connections" "$out/connections-${scale}x.png"
    # Both copies end as closing their windows ends them; the display must outlive that.
    kill "$player" "$host"
    wait "$player" "$host" || true
}

export -f table_session wait_window keys typed shot
export build out
for scale in $scales; do
    isolated bash -c "table_session $scale" &
    pids+=($!)
    wait "${pids[-1]}"
done
[ -f "$out/main-1x.png" ] && cp "$out/main-1x.png" "$root/docs/main-window.png"
exit 0
