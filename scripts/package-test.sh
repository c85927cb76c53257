#!/usr/bin/env bash
# Builds the Debian package, lints it, installs it with apt, starts the installed program on the
# offscreen platform, ends it by SIGTERM, checks the host's service and starts the host as the
# service would, then purges the package again. Fails on any lintian error or warning, on a
# missing file, on a program that does not run or end cleanly, on a service that installing
# enabled, that systemd-analyze finds fault with or rates above 2.0, and on a host that does not
# take the service's options.
# Usage: scripts/package-test.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, since apt takes a relative path to the package for the name of one.
build=$(realpath -m -- "${1:-$root/build}")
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
    [ -z "${host:-}" ] || kill -KILL "$host" 2>/dev/null || true
    "${sudo[@]}" apt-get purge -y aleacast >/dev/null 2>&1 || true
}
trap cleanup EXIT
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "$deb" >/dev/null

unit=/lib/systemd/system/aleacast-host.service
for path in /usr/games/aleacast /usr/share/man/man6/aleacast.6.gz /usr/games/aleacast-host \
    /usr/share/man/man6/aleacast-host.6.gz "$unit" /etc/default/aleacast-host \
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

# The service: installed, not enabled, its options file a conffile that sets nothing.
[ "$(systemctl is-enabled aleacast-host.service 2>/dev/null || true)" = disabled ] \
    || fail "installing the package enabled aleacast-host.service"
dpkg-query -W -f='${Conffiles}\n' aleacast | grep -q '^ /etc/default/aleacast-host ' \
    || fail "/etc/default/aleacast-host is not a conffile"
! grep -q '^[^#]' /etc/default/aleacast-host || fail "/etc/default/aleacast-host sets options"
# verify also checks that the program and the manual page of Documentation= are installed.
verified=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$verified" ] \
    || fail "systemd-analyze verify: $verified"
systemd-analyze security --offline=true --threshold=20 "$unit" | tail -n 1
systemd-analyze security --offline=true --threshold=20 "$unit" >/dev/null \
    || fail "systemd-analyze security rates the service above 2.0"

# The service's command line as systemd makes it, with a defaults file that sets options: the
# variable's value split at blanks. Run by hand, as an unprivileged user without privileges to
# gain, since this machine may run no systemd; the host must take the options, let a player
# join, log it to standard output and end at once and cleanly on SIGTERM.
port=18312
web_port=18313
printf 'ALEACAST_HOST_OPTIONS="--listen 127.0.0.1 --port %s --web --web-port %s"\n' \
    "$port" "$web_port" >"$runtime/default"
command_line=$(sed -n 's/^ExecStart=//p' "$unit")
[[ "$command_line" == *'$ALEACAST_HOST_OPTIONS'* ]] || fail "ExecStart takes no options"
options=$(set -a && . "$runtime/default" && echo "$ALEACAST_HOST_OPTIONS")
read -ra command <<<"${command_line//\$ALEACAST_HOST_OPTIONS/$options}"
setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --inh-caps=-all \
    --bounding-set=-all "${command[@]}" >"$runtime/host.out" 2>"$runtime/host.err" &
host=$!
listening() { [ -n "$(ss -Hltn "src 127.0.0.1 and ( sport = :$port or sport = :$web_port )" \
    | sed -n 2p)" ]; }
for _ in $(seq 50); do listening && break; kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
listening || fail "the service's command did not listen on both ports: $(cat "$runtime/host.err")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
for _ in $(seq 50); do [ -s "$runtime/host.out" ] && break; sleep 0.1; done
exec 3>&-
[ -s "$runtime/host.out" ] || fail "the host logged nothing when a player joined"
kill -TERM "$host"
for _ in $(seq 10); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host" 2>/dev/null && fail "the host did not end within 1 s of SIGTERM"
status=0
wait "$host" || status=$?
host=""
[ "$status" -eq 0 ] || fail "the host ended with status $status on SIGTERM"

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y aleacast >/dev/null
for path in /usr/games/aleacast /usr/games/aleacast-host "$unit" /etc/default/aleacast-host; do
    [ ! -e "$path" ] || fail "purging the package left $path"
done
echo "package-test: PASS"
