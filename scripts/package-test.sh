#!/usr/bin/env bash
# Builds the Debian package, lints it, installs it with apt, starts the installed program on the
# offscreen platform, ends it by SIGTERM and removes the package again. Fails on any lintian
# error or warning, on a missing file and on a program that does not run or end cleanly.
# Usage: scripts/package-test.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
id=org.aleacast.Aleacast

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
fail() { echo "package-test: $*" >&2; exit 1; }

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
debs=("$build"/package/aleacast_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one package, found: ${debs[*]}"
fi
deb=${debs[0]}
echo "package-test: built $(basename "$deb")"

lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings"
# The package's dependencies are read from the program's links; a library linked statically, or
# the reading switched off, would leave one out.
for library in libqrencode4 libqt6websockets6; do
    dpkg-deb -f "$deb" Depends | grep -q "\b$library\b" \
        || fail "the package does not depend on $library"
done

# Whatever happens from here on, the package goes again.
runtime=$(mktemp -d)
cleanup() {
    rm -rf "$runtime"
    "${sudo[@]}" apt-get remove -y aleacast >/dev/null 2>&1 || true
}
trap cleanup EXIT
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "$deb" >/dev/null

for path in /usr/games/aleacast /usr/share/man/man6/aleacast.6.gz \
    /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/$id.svg \
    /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/$id.png \
    /usr/share/doc/aleacast/copyright /usr/share/doc/aleacast/changelog.Debian.gz; do
    [ -f "$path" ] || fail "the package did not install $path"
done
desktop-file-validate /usr/share/applications/$id.desktop
appstreamcli validate --no-net --strict /usr/share/metainfo/$id.metainfo.xml >/dev/null \
    || fail "the installed metainfo does not validate"

XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen /usr/games/aleacast &
app=$!
sleep 1
kill -0 "$app" 2>/dev/null || fail "the installed program did not stay up for a second"
kill -TERM "$app"
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
    kill -KILL "$app"
    fail "the installed program did not end within 5 s of SIGTERM"
fi
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with status $status on SIGTERM"

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y aleacast >/dev/null
[ ! -e /usr/games/aleacast ] || fail "removing the package left /usr/games/aleacast"
echo "package-test: PASS"
