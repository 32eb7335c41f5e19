#!/usr/bin/env bash
# Installs the Debian packages that Voltwing needs, for one purpose:
#   run      building the programs and running them (scripts/run)
#   package  that, and building the Debian package (scripts/package)
#   test     all of that, and what the tests and benchmarks need (scripts/test)
# usage: scripts/install-deps.sh [run|package|test]   (default: test)
# Does nothing when they are all present. Every name is the same on Debian 12
# and 13; what differs between releases (clang's runtime libraries, named for
# clang's version) is chosen by what this release has.
set -euo pipefail

purpose=${1:-test}
run=(
  g++ cmake make pkg-config gzip
  libsdl2-dev libx11-dev libxext-dev libxrandr-dev libpng-dev libgif-dev libsndfile1-dev
  libwayland-dev wayland-protocols libxkbcommon-dev
  libdbus-1-dev libxss-dev plasma-wayland-protocols
  console-setup-linux
)
package=(build-essential dpkg-dev debhelper)
test=(
  libgtest-dev libbenchmark-dev libxdamage-dev
  clang
  xvfb xdotool x11-utils xauth tmux procps util-linux xterm fonts-dejavu-core fontconfig
  xscreensaver xscreensaver-data tty-clock imagemagick libxml2-utils
  lintian desktop-file-utils
  mate-screensaver dbus-daemon xsecurelock openssl
  sway swayidle xwayland grim wtype weston python3
  gnome-shell gnome-session-bin gnome-settings-daemon gnome-screenshot libglib2.0-bin gjs kwin-wayland
  powerdevil upower qtwayland5 qt6-wayland kwayland-integration
  pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber passwd
  emscripten node-acorn nodejs chromium
)
# Tests that skip with a reason where the release lacks these (Xfce's screen
# saver is not in Debian 12; the clang-format that the tree is formatted with
# is not in Debian 13): installed where the archive has them.
optional=(xfce4-screensaver xfconf clang-format-14)
case "$purpose" in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [run|package|test]" >&2
    exit 64
    ;;
esac

updated=0
# installMissing PACKAGE...: installs those that are not installed yet.
installMissing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  if [ "$updated" = 0 ]; then
    $sudo apt-get update -q
    updated=1
  fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}

# clangRuntime: the package of the sanitizer and fuzzer run-times of the
# installed clang (libclang-rt-N-dev, N its major version), when apt knows it.
clangRuntime() {
  local major
  major=$(clang --version 2>/dev/null | sed -nE '1s/.*clang version ([0-9]+).*/\1/p')
  if [ -n "$major" ] && apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
    echo "libclang-rt-$major-dev"
  fi
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
installMissing "${packages[@]}"
if [ "$purpose" = test ]; then
  runtime=$(clangRuntime)
  if [ -z "$runtime" ] && [ "$updated" = 0 ]; then
    $sudo apt-get update -q
    updated=1
    runtime=$(clangRuntime)
  fi
  if [ -n "$runtime" ]; then
    installMissing "$runtime"
  else
    echo "install-deps: no package of clang's run-time libraries for $(clang --version | head -1)" >&2
  fi
  for p in "${optional[@]}"; do
    # (apt-cache shows a name that other packages merely mention, without a version.)
    if apt-cache show "$p" 2>/dev/null | grep -q '^Version:'; then installMissing "$p"; fi
  done
fi
