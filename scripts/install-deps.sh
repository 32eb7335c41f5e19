#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Voltwing
# need. Does nothing when they are all present.
set -euo pipefail

packages=(
  g++ cmake make pkg-config gzip
  libsdl2-dev libx11-dev libpng-dev libgif-dev libsndfile1-dev
  libwayland-dev wayland-protocols libxkbcommon-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  console-setup-linux
  xvfb xdotool x11-utils xauth tmux
  xscreensaver xscreensaver-data imagemagick libxml2-utils procps
  sway swayidle grim wtype xwayland weston util-linux
)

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
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
