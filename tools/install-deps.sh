#!/usr/bin/env bash
# Installs every Debian package that the build, the application and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # fuzz targets: a clang that compiles libstdc++ 12's <expected>, with libFuzzer and sanitizers
  clang-19 libclang-rt-19-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libcurl4-openssl-dev libbrotli-dev brotli libicu-dev nlohmann-json3-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run time
  dbus dbus-x11 gnome-keyring xdg-utils gnome-session-canberra sound-theme-freedesktop
  fonts-noto-color-emoji ca-certificates
  # tests: X server, X tools, secret tool, HTTPS fixture, URL reference (Node.js)
  xvfb xauth x11-utils xdotool libsecret-tools openssl python3 nodejs at-spi2-core
  # tests: a Secret Service stub on the test's bus (GDBus from Python); gcr's prompter, through
  # which gnome-keyring asks for a new keyring's password
  python3-gi gcr
  # tests: setpriv (another user's peer on the single-instance socket), unshare and ip (private
  # networks for the HTTPS servers on port 443 of the feed and bridge tests), a real proxy in
  # front of the feed's server
  util-linux iproute2 tinyproxy
  # tests: a real EWMH window manager for the desktop scenario
  openbox
  # tests: a small video made at test time (gst-launch-1.0), the desktop entry's validator
  gstreamer1.0-tools desktop-file-utils
  # tests: an X server whose screen changes its resolution (Xorg on the dummy driver), xrandr
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
