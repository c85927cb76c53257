#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build, the program and its tests need and the
# machine lacks. Uses sudo when not run as root. The screen reader test needs Orca, its speech
# server with espeak-ng (which speaks into ALSA's null device, set up by libasound2-data) and a
# window manager. The browser test needs Chromium with its WebDriver and Selenium, and npm to
# fetch axe-core at test time; Node runs the page's own tests. systemd-analyze (in systemd, which
# a container may lack) checks the host's service.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang clang-format libclang-rt-14-dev libxcb1-dev
    qt6-base-dev qt6-base-private-dev qt6-qpa-plugins qt6-websockets-dev libminiupnpc-dev
    libnatpmp-dev libqrencode-dev
    fonts-comic-neue fonts-liberation
    xvfb xauth x11-utils xdotool imagemagick
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi iproute2 miniupnpd-nftables nftables
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng openbox libasound2-data
    librsvg2-bin groff-base desktop-file-utils appstream
    dpkg-dev file binutils lintian systemd
    chromium chromium-driver python3-selenium nodejs
)
# A Node.js from elsewhere than Debian may bring its own npm and conflict with Debian's.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
