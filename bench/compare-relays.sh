#!/usr/bin/env bash
# compare-relays.sh - the host bench next to a minimal epoll relay and ngIRCd, in one run.
#
# Starts aleacast_host_bench, the relaybench reference relay and (when installed) ngIRCd on
# 127.0.0.1, measures each at every N, stops what it started (by PID) and prints one table of
# fan-out p50/p99 and deliveries/s. The host and the relay are measured with our
# aleacast_load_client; ngIRCd speaks IRC, so it is measured with relaybench's loadclient in
# its --irc mode. With --both-clients the host and the relay are measured with relaybench's
# loadclient too, as a check on our client's figures.
#
# usage: bench/compare-relays.sh -b BUILD-DIR -r RELAYBENCH-DIR [-n "10 100 500"] [-d SECONDS]
#            [-s SAMPLES] [-T THREADS] [--port-base PORT] [--no-ngircd] [--both-clients]
#   BUILD-DIR       a build tree with the benchmarks (bench/aleacast_host_bench and
#                   bench/aleacast_load_client built)
#   RELAYBENCH-DIR  the relaybench folder (relay.c, loadclient.c, Makefile), or set
#                   RELAYBENCH_DIR; it is built into a temporary folder, since it may be
#                   read-only
# Every server gets a lifetime that covers the run, every client run a time limit. Compare
# servers measured in the same run, as ratios: loopback figures move with the machine's load.
set -euo pipefail

NS="10 100 500"
DURATION=3
SAMPLES=100
THREADS=2
PORT_BASE=18400
BUILD=""
RELAYBENCH="${RELAYBENCH_DIR:-}"
NGIRCD=1
BOTH=0

usage() { sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//p}' "$0"; exit 2; }
while [ $# -gt 0 ]; do
	case "$1" in
	-b) BUILD="$2"; shift 2 ;;
	-r) RELAYBENCH="$2"; shift 2 ;;
	-n) NS="$2"; shift 2 ;;
	-d) DURATION="$2"; shift 2 ;;
	-s) SAMPLES="$2"; shift 2 ;;
	-T) THREADS="$2"; shift 2 ;;
	--port-base) PORT_BASE="$2"; shift 2 ;;
	--no-ngircd) NGIRCD=0; shift ;;
	--both-clients) BOTH=1; shift ;;
	*) usage ;;
	esac
done
if [ -z "$BUILD" ] || [ -z "$RELAYBENCH" ]; then usage; fi

host_bench="$BUILD/bench/aleacast_host_bench"
our_client="$BUILD/bench/aleacast_load_client"
for program in "$host_bench" "$our_client"; do
	[ -x "$program" ] || { echo "compare-relays.sh: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-relays.XXXXXX")
started=()
cleanup() {
	for pid in "${started[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

make -s -C "$RELAYBENCH" O="$work/bin" >/dev/null
relay="$work/bin/relay"
ref_client="$work/bin/loadclient"

host_port=$PORT_BASE
relay_port=$((PORT_BASE + 1))
irc_port=$((PORT_BASE + 2))
# One client run is bounded by its -L; the servers outlive all of them.
run_limit=$((DURATION + SAMPLES / 20 + 40))
lifetime=$(($(wc -w <<<"$NS") * 5 * run_limit + 60))

wait_for_line() { # pid log pattern: up to 5 s for the server to say it listens
	for _ in $(seq 50); do
		grep -q "$3" "$2" 2>/dev/null && return 0
		kill -0 "$1" 2>/dev/null || break
		sleep 0.1
	done
	echo "compare-relays.sh: a server did not start; its log:" >&2
	cat "$2" >&2
	exit 1
}

"$host_bench" "$host_port" "$lifetime" >"$work/host.log" 2>&1 &
host_pid=$!
started+=("$host_pid")
wait_for_line "$host_pid" "$work/host.log" "listening"

"$relay" -p "$relay_port" -t "$lifetime" >"$work/relay.log" 2>&1 &
relay_pid=$!
started+=("$relay_pid")
wait_for_line "$relay_pid" "$work/relay.log" "listening"

ngircd_pid=""
if [ "$NGIRCD" = 1 ] && ! command -v ngircd >/dev/null; then
	echo "compare-relays.sh: ngircd not found, leaving it out" >&2
	NGIRCD=0
fi
if [ "$NGIRCD" = 1 ]; then
	# Loopback only. Every player comes from 127.0.0.1, so the per-address connection and
	# flood limits that would refuse or throttle them are lifted.
	mkdir "$work/conf.d"
	cat >"$work/ngircd.conf" <<-EOF
	[Global]
	Name = compare.local
	Info = loopback comparison
	AdminInfo1 = compare-relays.sh
	AdminInfo2 = loopback only
	AdminEMail = nobody@localhost
	Listen = 127.0.0.1
	Ports = $irc_port
	[Limits]
	MaxConnections = 0
	MaxConnectionsIP = 0
	MaxJoins = 0
	MaxPenaltyTime = 0
	PingTimeout = 600
	PongTimeout = 60
	[Options]
	DNS = no
	Ident = no
	PAM = no
	IncludeDir = $work/conf.d
	EOF
	timeout "$lifetime" ngircd -n -f "$work/ngircd.conf" >"$work/ngircd.log" 2>&1 &
	timeout_pid=$!
	started+=("$timeout_pid")
	wait_for_line "$timeout_pid" "$work/ngircd.log" "Now listening on \[127.0.0.1\]:$irc_port"
	ngircd_pid=$(ps -o pid= --ppid "$timeout_pid" | tr -d ' ')
fi

run() { # label client options...: one measurement, its RESULT line kept
	local label=$1 client=$2 out="$work/run.out"
	shift 2
	printf 'measuring %-22s N=%-4s ... ' "$label" "$n" >&2
	if "$client" --label "$label" -n "$n" -d "$DURATION" -s "$SAMPLES" -T "$THREADS" \
		-L "$run_limit" "$@" >"$out" 2>&1; then
		echo ok >&2
	else
		echo "FAILED; its output:" >&2
		sed 's/^/    /' "$out" >&2
	fi
	grep '^RESULT' "$out" >>"$work/results" || true
}

touch "$work/results"
for n in $NS; do
	run host "$our_client" -p "$host_port" --server-pid "$host_pid"
	run relay "$our_client" -p "$relay_port" --server-pid "$relay_pid"
	if [ "$BOTH" = 1 ]; then
		run host/ref-client "$ref_client" -p "$host_port" --server-pid "$host_pid"
		run relay/ref-client "$ref_client" -p "$relay_port" --server-pid "$relay_pid"
	fi
	[ "$NGIRCD" = 1 ] &&
		run ngircd/ref-client "$ref_client" --irc -p "$irc_port" --server-pid "$ngircd_pid"
done

echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
function v(k) { return (k in f) ? f[k] : "?" }
BEGIN {
	printf "%-20s %5s %12s %12s %14s %10s %5s %4s %7s %7s %3s\n", "server/client", "N",
	       "fanout_p50", "fanout_p99", "deliveries/s", "server_cpu", "lost", "dup",
	       "reorder", "corrupt", "ok"
}
{
	delete f
	for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
	printf "%-20s %5s %9s ms %9s ms %14s %9s%% %5s %4s %7s %7s %3s\n", v("label"), v("n"),
	       v("fanout_p50_ms"), v("fanout_p99_ms"), v("deliveries_per_s"),
	       v("server_cpu_pct"), v("lost"), v("dup"), v("reordered"), v("corrupt"),
	       v("ok") == 1 ? "yes" : "NO"
}' "$work/results"
