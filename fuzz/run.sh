#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build tree for a bounded time, all at once, starting from the
# seed corpus in fuzz/corpus/<target>. An input that makes a target fail is copied to
# fuzz/crashes/<target>/, where the main build's tests replay it from then on, and the run
# fails. Prints the executions each target reached, their rate and libFuzzer's last coverage
# line. The logs and the new inputs stay in WORK-DIR when one is given, and a later run given
# the same folder goes on from them.
# Usage: fuzz/run.sh BUILD-DIR [SECONDS [WORK-DIR]]
#   (SECONDS: per target, default ALEACAST_FUZZ_SECONDS or 60; WORK-DIR: default a scratch
#   folder, removed at the end)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: fuzz/run.sh BUILD-DIR [SECONDS [WORK-DIR]]}
seconds=${2:-${ALEACAST_FUZZ_SECONDS:-60}}
targets=$(sed -n 's/^set(ALEACAST_FUZZ_TARGETS \(.*\))$/\1/p' "$here/targets.cmake")

# A small quarantine keeps freed blocks out of reuse for several runs, far more than one run
# frees, but lets the memory stay in the cache: with the default 256 MB every block came from
# memory long evicted. The user's own ASAN_OPTIONS come after and win.
export ASAN_OPTIONS="quarantine_size_mb=8${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

if [ -n "${3:-}" ]; then
    work=$3
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
pids=()
for target in $targets; do
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    # New inputs go to the scratch corpus; the seeds in the repository stay as they are, and
    # stay in play: some hold cases coverage cannot tell apart, such as a line of exactly the
    # longest length. Slow inputs (long streams) get less of the time, so the quick ones run far
    # more often.
    "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -keep_seed=1 -entropic_scale_per_exec_time=1 -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" \
        "$work/$target/corpus" "$here/corpus/$target" >"$work/$target/log" 2>&1 &
    pids+=($!)
done

status=0
i=0
for target in $targets; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    i=$((i + 1))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target/log")
    reach=$(sed -n 's/^#[0-9]*[[:space:]]*DONE *\(cov: .* corp: [^ ]*\).*/\1/p' "$work/$target/log")
    if [ "$rc" -ne 0 ]; then
        mkdir -p "$here/crashes/$target"
        cp "$work/$target/artifacts/"* "$here/crashes/$target/" 2>/dev/null || true
        echo "fuzz: $target FAILED after ${runs:-?} executions; inputs saved in fuzz/crashes/$target:"
        tail -n 40 "$work/$target/log"
        status=1
    else
        echo "fuzz: $target ${runs:-?} executions in $seconds s (${rate:-?} a second," \
            "${reach:-cov: ?}), no fault"
    fi
done
exit "$status"
