#!/usr/bin/env bash
# window-relay.sh - the program players meet, its main window in Server Mode, under load beside a
# minimal epoll relay and ngIRCd, on two desktops: a plain one, and one with an accessibility bus
# and Qt's bridge on, as for a player who runs a screen reader.
#
# For each desktop it starts a private X display (Xvfb, with openbox when installed), starts the
# real program as a player would, chooses File > Server Mode with the keys, then runs
# relaybench's compare.sh against it (the relay, ngIRCd and the program in one run, each at every
# N) while aleacast_window_ping asks the window every 20 ms whether it answers, as a window
# manager does. Prints compare.sh's table and the ping figures, then ends the program.
#
# usage: bench/window-relay.sh -b BUILD-DIR -r RELAYBENCH-DIR [-n "10 100 500"] [-d SECONDS]
#            [-s SAMPLES] [--desktop plain|a11y|both]
#   BUILD-DIR       a build tree with src/aleacast and bench/aleacast_window_ping built
#   RELAYBENCH-DIR  the relaybench folder with compare.sh
# Needs port 1812 free, Xvfb, xdotool, xprop, ss, and for the second desktop dbus-run-session and
# at-spi2-core. Compare servers measured in the same run, as ratios.
set -euo pipefail

NS="10 100 500"
DURATION=4
SAMPLES=150
DESKTOPS="plain a11y"
BUILD=""
RELAYBENCH="${RELAYBENCH_DIR:-}"

usage() { sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//p}' "$0"; exit 2; }
while [ $# -gt 0 ]; do
	case "$1" in
	-b) BUILD="$2"; shift 2 ;;
	-r) RELAYBENCH="$2"; shift 2 ;;
	-n) NS="$2"; shift 2 ;;
	-d) DURATION="$2"; shift 2 ;;
	-s) SAMPLES="$2"; shift 2 ;;
	--desktop)
		case "$2" in plain | a11y) DESKTOPS="$2" ;; both) DESKTOPS="plain a11y" ;; *) usage ;; esac
		shift 2 ;;
	*) usage ;;
	esac
done
if [ -z "$BUILD" ] || [ -z "$RELAYBENCH" ]; then usage; fi
BUILD=$(cd "$BUILD" && pwd)
program="$BUILD/src/aleacast"
pinger="$BUILD/bench/aleacast_window_ping"
for needed in "$program" "$pinger" "$RELAYBENCH/compare.sh"; do
	[ -x "$needed" ] || { echo "window-relay.sh: $needed is missing" >&2; exit 1; }
done
# shellcheck disable=SC2034 # desktop.sh names the script in its messages
bench="window-relay.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/window-relay.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=desktop.sh
. "$(dirname "$0")/desktop.sh"
if listening 1812; then
	echo "window-relay.sh: port 1812 is taken" >&2
	exit 1
fi

run_desktop() { # plain|a11y
	local desktop=$1
	start_desktop

	if [ "$desktop" = a11y ]; then
		dbus-run-session -- bash -c '/usr/libexec/at-spi-bus-launcher --launch-immediately &
			sleep 0.5; QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "$0"' "$program" \
			>"$work/program.log" 2>&1 &
	else
		"$program" >"$work/program.log" 2>&1 &
	fi
	started+=($!)
	choose_server_mode
	local window pid
	window=$(xdotool search --name '^Aleacast - Server Mode$' | head -1)
	pid=$(pgrep -n -f "^$program\$")

	echo "== $desktop desktop (display $DISPLAY, program pid $pid) =="
	"$pinger" "$window" 3600 20 >"$work/ping.txt" &
	local pinger_pid=$!
	"$RELAYBENCH/compare.sh" --host-port 1812 --host-pid "$pid" -n "$NS" -d "$DURATION" \
		-s "$SAMPLES" --no-quickack | sed -n '/^server /,$p'
	kill -TERM "$pinger_pid"
	wait "$pinger_pid" || true
	echo "window answers during the run: $(cat "$work/ping.txt")"
	stop_all
}

for desktop in $DESKTOPS; do
	run_desktop "$desktop"
done
