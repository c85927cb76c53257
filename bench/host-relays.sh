#!/usr/bin/env bash
# host-relays.sh - aleacast-host, the program a server runs, beside the epoll relay and ngIRCd.
#
# Starts aleacast-host on 127.0.0.1 and measures, in this order: its resident memory and its
# wake-ups over a quiet spell with P players connected and silent (bench/aleacast_quiet_table),
# on the fresh host and once more with --web; then the host beside relaybench's epoll relay and
# ngIRCd in one run of relaybench's compare.sh (every server measured by relaybench's own load
# client); then the quiet table again on the host that carried the load. Prints every figure and
# a line per target, and exits 1 when a target is missed:
#   fan-out p50 at most 1.2 times the relay's, deliveries/s at least half the relay's, nothing
#   lost, duplicated, reordered or corrupted, at every N; under 20 MiB resident with P players
#   connected to the fresh host; no wake-up while the table is quiet.
#
# usage: bench/host-relays.sh -b BUILD-DIR -r RELAYBENCH-DIR [-H HOST-PROGRAM] [-n "10 100 500"]
#            [-d SECONDS] [-s SAMPLES] [-p PLAYERS] [-q QUIET-SECONDS] [--port-base PORT]
#   BUILD-DIR       a build tree with bench/aleacast_quiet_table and src/aleacast-host built
#   RELAYBENCH-DIR  the relaybench folder holding compare.sh, or set RELAYBENCH_DIR; its
#                   programs are built into a temporary folder
#   HOST-PROGRAM    the host to measure (default BUILD-DIR/src/aleacast-host), e.g. the
#                   installed /usr/games/aleacast-host
# Compare servers measured in the same run, as ratios: loopback figures move with the load.
set -euo pipefail

NS="10 100 500"
DURATION=5
SAMPLES=200
PLAYERS=100
QUIET=10
PORT_BASE=18500
BUILD=""
HOST=""
RELAYBENCH="${RELAYBENCH_DIR:-}"

usage() { sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//p}' "$0"; exit 2; }
while [ $# -gt 0 ]; do
	case "$1" in
	-b) BUILD="$2"; shift 2 ;;
	-r) RELAYBENCH="$2"; shift 2 ;;
	-H) HOST="$2"; shift 2 ;;
	-n) NS="$2"; shift 2 ;;
	-d) DURATION="$2"; shift 2 ;;
	-s) SAMPLES="$2"; shift 2 ;;
	-p) PLAYERS="$2"; shift 2 ;;
	-q) QUIET="$2"; shift 2 ;;
	--port-base) PORT_BASE="$2"; shift 2 ;;
	*) usage ;;
	esac
done
if [ -z "$BUILD" ] || [ -z "$RELAYBENCH" ]; then usage; fi
HOST="${HOST:-$BUILD/src/aleacast-host}"
probe="$BUILD/bench/aleacast_quiet_table"
for program in "$HOST" "$probe"; do
	[ -x "$program" ] || { echo "host-relays.sh: $program is not built" >&2; exit 1; }
done
[ -x "$RELAYBENCH/compare.sh" ] || { echo "host-relays.sh: no compare.sh in $RELAYBENCH" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/host-relays.XXXXXX")
host_pid=""
stop_host() {
	[ -n "$host_pid" ] || return 0
	kill -TERM "$host_pid" 2>/dev/null || true
	wait "$host_pid" 2>/dev/null || true
	host_pid=""
}
cleanup() {
	stop_host
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

host_port=$PORT_BASE
web_port=$((PORT_BASE + 1))
relay_port=$((PORT_BASE + 2))
irc_port=$((PORT_BASE + 3))

start_host() { # options...: the host on loopback, up to 5 s for its port to listen
	"$HOST" --listen 127.0.0.1 --port "$host_port" "$@" >"$work/host.log" 2>"$work/host.err" &
	host_pid=$!
	for _ in $(seq 50); do
		[ -n "$(ss -Hltn "sport = :$host_port")" ] && return 0
		kill -0 "$host_pid" 2>/dev/null || break
		sleep 0.1
	done
	echo "host-relays.sh: aleacast-host did not listen; its errors:" >&2
	cat "$work/host.err" >&2
	exit 1
}

quiet_table() { # label: one quiet-table measurement of the running host, its RESULT kept
	printf 'measuring %-22s P=%-4s ... ' "$1" "$PLAYERS" >&2
	if "$probe" -p "$host_port" --server-pid "$host_pid" -n "$PLAYERS" -q "$QUIET" \
		>"$work/quiet.out" 2>&1; then
		echo ok >&2
	else
		echo "FAILED; its output:" >&2
		sed 's/^/    /' "$work/quiet.out" >&2
	fi
	sed -n "s|^RESULT |RESULT label=$1 |p" "$work/quiet.out" >>"$work/quiet"
}

touch "$work/quiet"
start_host
quiet_table fresh
stop_host
start_host --web --web-port "$web_port"
quiet_table fresh/--web
echo >&2
RELAYBENCH_BIN="$work/bin" "$RELAYBENCH/compare.sh" -n "$NS" -d "$DURATION" -s "$SAMPLES" \
	--host-port "$host_port" --host-pid "$host_pid" --relay-port "$relay_port" \
	--irc-port "$irc_port" | tee "$work/compare"
echo >&2
quiet_table after-load/--web
stop_host

echo
awk '
function v(k) { return (k in f) ? f[k] : "?" }
BEGIN {
	printf "%-22s %7s %13s %17s %10s %9s %6s\n", "quiet table", "players", "RSS empty",
	       "RSS connected", "quiet", "wake-ups", "stray"
}
{
	delete f
	for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
	printf "%-22s %7s %9.1f MiB %13.1f MiB %8s s %9s %6s\n", v("label"), v("players"),
	       v("rss_empty_kib") / 1024, v("rss_connected_kib") / 1024, v("quiet_s"),
	       v("wakeups"), v("stray_bytes")
}' "$work/quiet"

# The targets, from compare.sh's table (server N p50 ms p99 ms deliveries/s cpu lost dup
# reorder corrupt ok) and the quiet tables.
echo
awk -v players="$PLAYERS" -v ns="$NS" '
FNR == NR {
	if ($1 == "RESULT") {
		delete f
		for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
		rss[f["label"]] = f["rss_connected_kib"]
		wake[f["label"]] = f["wakeups"]
		quiet_ok[f["label"]] = f["ok"]
	}
	next
}
($1 == "relay" || $1 == "host") && $2 ~ /^[0-9]+$/ {
	p50[$1, $2] = $3; rate[$1, $2] = $7; ok[$1, $2] = $NF
}
function verdict(met, text) {
	printf "%-6s %s\n", met ? "met" : "MISSED", text
	if (!met) missed = 1
}
END {
	split(ns, sizes, " ")
	for (i = 1; i in sizes; i++) {
		n = sizes[i]
		if (!(("host", n) in p50) || !(("relay", n) in p50)) {
			verdict(0, sprintf("N=%s: no figures for the host or the relay", n))
			continue
		}
		r = p50["host", n] / p50["relay", n]
		verdict(r <= 1.2, sprintf("N=%s: fan-out p50 %s ms, %.2fx the relay'"'"'s %s ms (at most 1.2x)",
		        n, p50["host", n], r, p50["relay", n]))
		d = rate["host", n] / rate["relay", n]
		verdict(d >= 0.5, sprintf("N=%s: %s deliveries/s, %.2f of the relay'"'"'s %s (at least 0.5)",
		        n, rate["host", n], d, rate["relay", n]))
		verdict(ok["host", n] == "yes", sprintf("N=%s: nothing lost, duplicated, reordered or corrupted", n))
	}
	for (label in rss) {
		# After the load the heap keeps what the crowd freed for reuse (up to 32 MiB), so
		# the memory target is that of the fresh host; the other figure is printed above.
		if (label ~ /^fresh/)
			verdict(rss[label] < 20 * 1024 && quiet_ok[label] == 1,
			        sprintf("%s: %.1f MiB resident with %s players connected (under 20 MiB)",
			        label, rss[label] / 1024, players))
		verdict(wake[label] == 0 && quiet_ok[label] == 1,
		        sprintf("%s: %s wake-ups while the table was quiet (none)", label, wake[label]))
	}
	exit missed
}' "$work/quiet" "$work/compare"
