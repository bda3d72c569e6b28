#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Zeltra needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkgconf
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qcoro-qt6-dev qt6-image-formats-plugins
  libzstd-dev zlib1g-dev libspng-dev libdeflate-dev libheif-dev libxkbcommon-x11-dev
  libxcb-xinput-dev
  ffmpeg sox
  fonts-roboto fonts-noto-mono
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool openssl x11-xkb-utils libxfixes-dev openbox libxi6 libxtst6
  pulseaudio pulseaudio-utils dbus
)
# The build takes the licence texts from the copyright files of qt6-base-dev,
# qcoro-qt6-dev, libzstd-dev, zlib1g-dev, libspng-dev, libdeflate-dev,
# libheif-dev, libxkbcommon-x11-dev, libxcb-xinput-dev, ffmpeg, fonts-noto-mono and
# fonts-roboto
# (cmake/LicenseTexts.cmake);
# openssl makes the tests' own certificate; the program tests run on Xvfb,
# driven by xdotool, with keyboard layouts set by setxkbmap (x11-xkb-utils),
# and read back the mouse cursor the server shows through XFixes
# (libxfixes-dev); a second pointer of its own is made and moved through the
# XInput 2 and XTest libraries (libxi6, libxtst6, loaded at run time); the
# dialog tests run once more under a window manager
# (openbox), which hands the keys round as a desktop does;
# the sound tests play into a private PulseAudio server's null sink and
# record it with parec (pulseaudio-utils); the display-awake test starts its
# own session bus (dbus).

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
