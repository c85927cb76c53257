#!/usr/bin/env bash
# Installs what is missing, builds Aleacast with warnings as errors and runs every test, then
# builds, installs, runs and removes the Debian package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DALEACAST_FATAL_WARNINGS=ON >/dev/null
cmake --build "$build"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
"$root/scripts/package-test.sh" "$build" || status=1
if [ "$status" -eq 0 ]; then
    echo "Aleacast tests: PASS"
else
    echo "Aleacast tests: FAIL"
fi
exit "$status"
