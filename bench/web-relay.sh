#!/usr/bin/env bash
# web-relay.sh - browser players beside TCP players at the program players meet: its main window
# in Server Mode, with "Players can join from a web browser" ticked.
#
# It starts a private X display (Xvfb, with openbox when installed), starts the real program as a
# player would, chooses File > Server Mode with the keys, opens File > Connections... with the
# keys and ticks the box, then at each N seats N TCP players on port 1812 and N browser players on
# port 1813 in one run of aleacast_load_client, which samples the fan-out of both kinds of sender
# (until every other player of both kinds has the line) and loads them one kind after the other.
# All the while aleacast_window_ping asks the main window every 20 ms whether it answers. Prints
# one table and a PASS or FAIL line against the targets: the browsers' fan-out median within
# twice the TCP players', their deliveries a second at least half of the TCP players', nothing
# lost, duplicated, reordered or corrupted, and the window answering within 50 ms throughout.
#
# The host closes a page that sends more than 20 messages a second, so every browser sender sends
# at most 19 load lines a second; TCP senders are held to the same pace unless -r says otherwise,
# so both kinds offer the host the same load (-r 0: as fast as their windows allow).
#
# Each sender has at most 16 lines undelivered (-w): with 8, at 500 browser senders the window
# waited on the load client's own event loops, which read the pages' lines before they get to
# send the next roll, and the host was left with too few lines a pass.
#
# usage: bench/web-relay.sh -b BUILD-DIR [-n "10 100 500"] [-d SECONDS] [-s SAMPLES] [-r RATE]
#            [-w WINDOW]
#   BUILD-DIR  a build tree with src/aleacast, bench/aleacast_load_client and
#              bench/aleacast_window_ping built
# Needs ports 1812 and 1813 free, Xvfb, xdotool, xprop and ss.
set -euo pipefail

NS="10 100 500"
DURATION=4
SAMPLES=150
RATE=19
WINDOW=16
BUILD=""

usage() { sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//p}' "$0"; exit 2; }
while [ $# -gt 0 ]; do
	case "$1" in
	-b) BUILD="$2"; shift 2 ;;
	-n) NS="$2"; shift 2 ;;
	-d) DURATION="$2"; shift 2 ;;
	-s) SAMPLES="$2"; shift 2 ;;
	-r) RATE="$2"; shift 2 ;;
	-w) WINDOW="$2"; shift 2 ;;
	*) usage ;;
	esac
done
[ -n "$BUILD" ] || usage
BUILD=$(cd "$BUILD" && pwd)
program="$BUILD/src/aleacast"
client="$BUILD/bench/aleacast_load_client"
pinger="$BUILD/bench/aleacast_window_ping"
for needed in "$program" "$client" "$pinger"; do
	[ -x "$needed" ] || { echo "web-relay.sh: $needed is missing" >&2; exit 1; }
done
# shellcheck disable=SC2034 # desktop.sh names the script in its messages
bench="web-relay.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/web-relay.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=desktop.sh
. "$(dirname "$0")/desktop.sh"
for port in 1812 1813; do
	if listening "$port"; then
		echo "web-relay.sh: port $port is taken" >&2
		exit 1
	fi
done

start_desktop
"$program" >"$work/program.log" 2>&1 &
pid=$!
started+=("$pid")
choose_server_mode
main=$(xdotool search --name '^Aleacast - Server Mode$' | head -1)

# File > Connections..., then a click on the box. It sits at the left of the window, its middle
# 5,287 twips down a window 7,065 twips high; the window's size in pixels gives the scale.
xdotool windowactivate --sync "$main"
xdotool key alt+f
sleep 0.3
xdotool key Down Return
connections=$(xdotool search --sync --onlyvisible --name '^TCP Server$' | head -1)
sleep 0.5
height=$(xdotool getwindowgeometry --shell "$connections" | sed -n 's/^HEIGHT=//p')
xdotool mousemove --window "$connections" 40 $((height * 5287 / 7065)) click 1
wait_until "the tick of \"Players can join from a web browser\"" listening 1813
# Closed again, as a host who has ticked it would: the main window is what is measured.
xdotool windowactivate --sync "$connections" key alt+F4
xdotool windowactivate --sync "$main"

echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); program pid $pid," \
	"display $DISPLAY"
touch "$work/results"
run_limit=$((2 * DURATION + SAMPLES / 20 + 90))
for n in $NS; do
	"$pinger" "$main" 3600 20 >"$work/ping.txt" &
	pinger_pid=$!
	printf 'measuring N=%-4s ... ' "$n" >&2
	# Four threads read the browsers' messages: below that, at 500 pages the client, not the
	# host, is what they wait for. A line still missing after the drain counts as lost.
	if "$client" --label aleacast -p 1812 -n "$n" -W "$n" --web-port 1813 -r "$RATE" \
		-w "$WINDOW" --web-threads 4 -d "$DURATION" -s "$SAMPLES" --drain 15 -L "$run_limit" \
		--server-pid "$pid" >"$work/run.out" 2>&1; then
		echo ok >&2
	else
		echo "FAILED; its output:" >&2
		sed 's/^/    /' "$work/run.out" >&2
	fi
	kill -TERM "$pinger_pid"
	wait "$pinger_pid" || true
	ping_max=$(sed -n 's/.*max_ms=\([0-9.]*\).*/\1/p' "$work/ping.txt")
	grep '^PACE' "$work/run.out" | head -1 >"$work/pace" || true
	grep '^RESULT' "$work/run.out" | sed "s/\$/ ping_max_ms=${ping_max:-?}/" >>"$work/results" ||
		true
done

cat "$work/pace"
awk -v ns="$NS" '
function v(k) { return (k in f) ? f[k] : "?" }
BEGIN {
	printf "%-5s %5s %12s %12s %14s %6s %5s %4s %7s %7s %11s %10s\n", "kind", "N",
	       "fanout_p50", "fanout_p99", "deliveries/s", "rate", "lost", "dup", "reorder",
	       "corrupt", "server_cpu", "window_max"
}
{
	delete f
	for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
	printf "%-5s %5s %9s ms %9s ms %14s %6s %5s %4s %7s %7s %10s%% %7s ms\n", v("kind"),
	       v("n"), v("fanout_p50_ms"), v("fanout_p99_ms"), v("deliveries_per_s"),
	       v("rate") == 0 ? "window" : v("rate") "/s", v("lost"), v("dup"), v("reordered"),
	       v("corrupt"), v("server_cpu_pct"), v("ping_max_ms")
	key = f["n"] SUBSEP f["kind"]
	p50[key] = f["fanout_p50_ms"]; rate[key] = f["deliveries_per_s"]
	clean[key] = f["ok"] == 1 && f["samples"] > 0 && f["fanout_timeouts"] == 0
	ping[f["n"]] = f["ping_max_ms"]
}
END {
	verdict = "PASS"
	split(ns, sizes, " ")
	for (i = 1; i in sizes; i++) {
		n = sizes[i]; tcp = n SUBSEP "tcp"; web = n SUBSEP "web"
		if (!(tcp in p50) || !(web in p50)) {
			printf "N=%s: no figures\n", n; verdict = "FAIL"; continue
		}
		why = ""
		if (p50[web] > 2 * p50[tcp]) why = why sprintf(" fan-out p50 %.2f times TCP;", p50[web] / p50[tcp])
		if (rate[web] < 0.5 * rate[tcp])
			why = why sprintf(" deliveries/s %.2f times TCP;", rate[tcp] > 0 ? rate[web] / rate[tcp] : 0)
		if (!clean[tcp] || !clean[web]) why = why " lines lost, duplicated, reordered or corrupted;"
		if (ping[n] == "" || ping[n] > 50) why = why sprintf(" window answered in %s ms;", ping[n])
		if (why != "") { printf "N=%s:%s\n", n, why; verdict = "FAIL" }
	}
	printf "%s: browsers fan-out p50 within 2x of TCP players, deliveries/s at least half, " \
	       "nothing lost, duplicated or reordered, window within 50 ms\n", verdict
}' "$work/results"
