#!/usr/bin/env bash
# Installs what is missing, builds Aleacast with warnings as errors, checks the formatting and
# runs every test; builds and runs them again under AddressSanitizer and
# UndefinedBehaviorSanitizer, failing on any report; runs each fuzz target for a bounded time;
# then builds, installs, runs and removes the Debian package.
# ALEACAST_FUZZ_SECONDS sets the fuzzing time per target (default 60; the targets run at once).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
sanitized="$root/build-sanitize"
fuzzing="$root/build-fuzz"
fuzz_seconds=${ALEACAST_FUZZ_SECONDS:-60}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DALEACAST_FATAL_WARNINGS=ON >/dev/null
cmake --build "$build"

status=0
# Every C++ file as clang-format writes it, so a review never turns on layout.
if ! (cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror); then
    echo "Formatting: run clang-format -i on the files above"
    status=1
fi
# Commit subjects stay within 72 characters; the history up to 03445b6 stays as it was, and a
# merge's subject names what it brings in.
if git -C "$root" rev-parse -q --verify 03445b6^{commit} >/dev/null; then
    long=$(git -C "$root" log --no-merges --format=%s 03445b6..HEAD | awk 'length > 72')
    if [ -n "$long" ]; then
        printf 'Commit subjects longer than 72 characters:\n%s\n' "$long"
        status=1
    fi
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1

cmake -S "$root" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DALEACAST_FATAL_WARNINGS=ON -DALEACAST_SANITIZE=ON >/dev/null
cmake --build "$sanitized"
# Reports go to files as well as failing their process, so one from a child process that a
# test does not wait for still fails the run.
reports=$(mktemp -d)
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/asan" \
LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)" || status=1
if [ -n "$(ls -A "$reports")" ]; then
    echo "Sanitizer reports:"
    cat "$reports"/*
    status=1
fi
rm -rf "$reports"

cmake -S "$root/fuzz" -B "$fuzzing" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzzing"
"$root/fuzz/run.sh" "$fuzzing" "$fuzz_seconds" || status=1

"$root/scripts/package-test.sh" "$build" || status=1
if [ "$status" -eq 0 ]; then
    echo "Aleacast tests: PASS"
else
    echo "Aleacast tests: FAIL"
fi
exit "$status"
