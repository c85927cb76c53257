# shellcheck shell=bash
# shellcheck disable=SC2154 # bench and work are the sourcing script's
# desktop.sh - sourced by the benches that drive the real program on a private X display.
#
# Before sourcing, set `bench` (the script's name, for messages) and `work` (a temporary folder
# of the script's own, removed at the end). Whatever the script starts goes into `started`, by
# PID, and is ended when it calls stop_all or exits. start_desktop starts Xvfb (with openbox when
# installed) and exports DISPLAY; choose_server_mode chooses File > Server Mode by the keys.

started=()
stop_all() {
	for pid in "${started[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	started=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

listening() { # port
	ss -ltnH "sport = :$1" | grep -q .
}

wait_until() { # what command...: up to 5 s, or the program's log and the end
	local what=$1
	shift
	for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
	echo "$bench: $what did not happen; the program said:" >&2
	cat "$work/program.log" >&2 || true
	exit 1
}

start_desktop() {
	# Xvfb picks a display no other server holds and says which: a display whose lock file is
	# free may still be held through an abstract socket by a server in another mount namespace.
	Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" \
		>"$work/xvfb.log" 2>&1 &
	started+=($!)
	for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
	[ -s "$work/display" ] || { echo "$bench: Xvfb did not start" >&2; exit 1; }
	DISPLAY=":$(head -1 "$work/display")"
	export DISPLAY
	rm "$work/display"
	if command -v openbox >/dev/null; then
		openbox >/dev/null 2>&1 &
		started+=($!)
		# Keys go to the focused window, which the window manager chooses once it runs.
		for _ in $(seq 50); do
			xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
			sleep 0.1
		done
	fi
}

choose_server_mode() {
	# The window as a player sees it, then File > Server Mode by the keys once it has the focus.
	local window
	window=$(xdotool search --sync --onlyvisible --name '^Aleacast$' | head -1)
	sleep 1
	xdotool windowactivate --sync "$window" 2>/dev/null
	xdotool key alt+f
	sleep 0.3
	xdotool key Return
	wait_until "Server Mode" listening 1812
}
