#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the demo and the tests need; only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev libicu-dev
  libphonenumber-dev libprotobuf-dev libboost-dev libpsl-dev publicsuffix
  libtesseract-dev libleptonica-dev tesseract-ocr-kor tesseract-ocr-eng
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libswresample-dev libpulse-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-composite0-dev
  libxcb-xfixes0-dev libxcb-ewmh-dev libxcb-xinput-dev libxcb-xtest0-dev libxkbcommon-x11-dev
  libxcb-render0-dev libxcb-res0-dev libxcb-shape0-dev libxcursor-dev libturbojpeg0-dev libpng-dev
  # demo, fixtures, end-to-end tests and benchmarks
  tesseract-ocr ffmpeg time python3 python3-pil fonts-nanum fonts-nanum-coding fonts-dejavu-core
  xvfb openbox xdotool x11-xserver-utils pulseaudio pulseaudio-utils
  # the input monitor's tests: a cursor theme and keyboard layouts to switch to
  adwaita-icon-theme x11-xkb-utils
  # the live stream's end-to-end test decodes it as the parent's browser engine does
  chromium
  # input tracking: a terminal whose text cursor is the theme's I-beam
  xterm
  # the Wayland rig: headless sway with XWayland, PipeWire, the ScreenCast portal, an animating
  # client, and the check that reads the portal's stream without ottercap
  sway xwayland pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  dbus dbus-daemon weston python3-dbusmock python3-dbus python3-gi libglib2.0-bin x11-utils
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base
  # the Wayland back end, and the rebuild of the wlr portal from Debian's source (dpkg-dev
  # brings dpkg-source, which apt-get source unpacks with)
  libpipewire-0.3-dev libsystemd-dev dpkg-dev patch meson ninja-build libinih-dev libgbm-dev
  libdrm-dev libwayland-dev wayland-protocols
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
