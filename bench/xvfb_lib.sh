# Shared by the benchmark scripts of the real saver: the binary, a private
# Xvfb, the process being measured, and its CPU time.
# Usage: source bench/xvfb_lib.sh; voltwing_binary PATH; start_xvfb WxH

# Builds build/voltwing when the named binary is missing.
voltwing_binary() {
  if [ ! -x "$1" ]; then
    scripts/install-deps.sh test
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target voltwing
  fi
}

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
unset XSCREENSAVER_WINDOW WAYLAND_DISPLAY SDL_VIDEODRIVER

work=$(mktemp -d /tmp/voltwing-bench-XXXXXX)
xvfb=""
child=""
cleanup() {
  [ -n "$child" ] && kill -KILL "$child" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/xvfb.sh"
start_xvfb() {
  startXvfb "$work" "$1" || exit 1
  xvfb=$XVFB_PID
  sleep 0.5  # let the server settle before the first client
}

# CPU seconds of a process so far, all its threads, from the scheduler's
# nanosecond counts.
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.9f", s / 1e9 }'; }
