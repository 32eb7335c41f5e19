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
  console-setup-linux
)
package=(build-essential dpkg-dev debhelper)
test=(
  libgtest-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xdotool x11-utils xauth tmux procps util-linux xterm fonts-dejavu-core fontconfig
  xscreensaver xscreensaver-data imagemagick libxml2-utils
  lintian desktop-file-utils
  mate-screensaver dbus-daemon xsecurelock openssl
  sway swayidle xwayland grim wtype weston python3
  pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber passwd
  emscripten node-acorn nodejs chromium
)
# Tests that skip with a reason where the release lacks these (Xfce's screen
# saver is not in Debian 12): installed where the archive has them.
optional=(xfce4-screensaver xfconf)
case "$purpose" in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [run|package|test]" >&2
    exit 64
    ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
known() { apt-cache show "$1" 2>/dev/null | grep -q '^Package:'; }
missingOptional() {
  [ "$purpose" = test ] || return 0
  for p in "${optional[@]}"; do
    if ! installed "$p" && known "$p"; then echo "$p"; fi
  done
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
mapfile -t -O ${#missing[@]} missing < <(missingOptional)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# The fresh lists may name optional packages that the old ones did not.
for p in $(missingOptional); do
  [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
