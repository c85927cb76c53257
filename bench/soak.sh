#!/usr/bin/env bash
# soak.sh - a long run of the host bench under steady players and connection churn.
#
# Starts aleacast_host_bench on a free port of 127.0.0.1, runs aleacast_soak_client against it
# (32 players at 20 lines/s each, 10 churn players a second beside them, half of them leaving
# by a reset) and stops the host by its PID. Prints the relay latency p50 and p99 and the
# host's CPU, resident memory and open descriptors at the start and at the end.
#
# usage: bench/soak.sh -b BUILD-DIR [-d SECONDS] [-n PLAYERS] [-r LINES-PER-S] [-c CHURN-PER-S]
#   BUILD-DIR  a build tree with bench/aleacast_host_bench and bench/aleacast_soak_client
#   SECONDS    how long the load runs (default 600)
set -euo pipefail

BUILD=""
SECONDS_RUN=600
PLAYERS=32
RATE=20
CHURN=10

usage() { sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//p}' "$0"; exit 2; }
while [ $# -gt 0 ]; do
	case "$1" in
	-b) BUILD="$2"; shift 2 ;;
	-d) SECONDS_RUN="$2"; shift 2 ;;
	-n) PLAYERS="$2"; shift 2 ;;
	-r) RATE="$2"; shift 2 ;;
	-c) CHURN="$2"; shift 2 ;;
	-h | --help) usage ;;
	*) usage ;;
	esac
done
[ -n "$BUILD" ] || usage
host_bin="$BUILD/bench/aleacast_host_bench"
soak_bin="$BUILD/bench/aleacast_soak_client"
[ -x "$host_bin" ] && [ -x "$soak_bin" ] || { echo "soak: build the bench targets in $BUILD" >&2; exit 2; }

out=$(mktemp)
"$host_bin" 0 $((SECONDS_RUN + 120)) >"$out" &
host=$!
trap 'kill "$host" 2>/dev/null || true; rm -f "$out"' EXIT
port=""
for _ in $(seq 100); do
	port=$(sed -n 's/^host: listening on \([0-9]*\).*/\1/p' "$out")
	[ -n "$port" ] && break
	sleep 0.05
done
[ -n "$port" ] || { echo "soak: the host did not start" >&2; exit 1; }

status=0
"$soak_bin" -p "$port" --server-pid "$host" -n "$PLAYERS" -r "$RATE" -d "$SECONDS_RUN" \
	-c "$CHURN" || status=$?
kill -TERM "$host"
wait "$host" || true
cat "$out"
exit "$status"
