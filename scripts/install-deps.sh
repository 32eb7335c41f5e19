#!/usr/bin/env bash
# Installs the Debian packages that Voltwing needs, for one purpose:
#   run      building the programs and running them (scripts/run)
#   package  that, and building the Debian package (scripts/package)
#   test     all of that, and what the tests and benchmarks need (scripts/test)
# usage: scripts/install-deps.sh [run|package|test]   (default: test)
# Does nothing when they are all present.
set -euo pipefail

purpose=${1:-test}
run=(
  g++ cmake make pkg-config gzip
  libsdl2-dev libx11-dev libpng-dev libgif-dev libsndfile1-dev
  libwayland-dev wayland-protocols libxkbcommon-dev
  libdbus-1-dev libxss-dev plasma-wayland-protocols
  console-setup-linux
)
package=(dpkg-dev debhelper)
test=(
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils xauth tmux procps util-linux xterm fonts-dejavu-core fontconfig
  xscreensaver xscreensaver-data imagemagick libxml2-utils
  lintian desktop-file-utils
  mate-screensaver dbus-daemon xsecurelock openssl
  sway swayidle xwayland grim wtype weston python3
  gnome-shell gnome-session-bin gnome-settings-daemon gnome-screenshot libglib2.0-bin kwin-wayland
  pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber passwd
  emscripten node-acorn nodejs chromium
)
case "$purpose" in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [run|package|test]" >&2
    exit 64
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
