# Shared by the end-to-end tests of the real saver: arguments, a private X
# server, starting and stopping the saver, and waiting with a deadline.
# Usage from a test: source lib.sh "$@" (voltwing, voltwing-e2e, voltwing-record).
set -euo pipefail

VOLTWING=$1
TOOL=$2
RECORD=$3
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for needed in Xvfb xdotool; do
  if ! command -v "$needed" >/dev/null; then
    echo "skipped: $needed is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

WORK=$(mktemp -d /tmp/voltwing-e2e-XXXXXX)
XVFB_PID=""
SAVER_PID=""
EXTRA_PIDS=()

cleanup() {
  local status=$?
  for p in "$SAVER_PID" "${EXTRA_PIDS[@]}"; do
    [ -n "$p" ] && kill -KILL "$p" 2>/dev/null || true
  done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for f in "$WORK"/*.err "$WORK"/*.log; do
      [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
    done
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The sound goes nowhere unless a test says otherwise: CI has no sound card.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export VOLTWING_TRACE_PRESENT=1
# Leaks that belong to the system's D-Bus library, not to the saver.
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp:print_suppressions=0"
unset XSCREENSAVER_WINDOW WAYLAND_DISPLAY SDL_VIDEODRIVER

source "$HERE/xvfb.sh"

# A private X server with screens of the given sizes.
start_x() {
  xvfb_start "$WORK" "$@" || fail "Xvfb did not start"
  "$TOOL" wait-x
}

# The saver in the background, standard input the null device (the console),
# output into files named after the run.
start_saver() {
  local name=$1
  "$VOLTWING" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SAVER_PID=$!
}

# Until the first picture is on the screen; the time of start-up counts from here.
wait_present() {
  local err=$1 i
  for i in $(seq 300); do
    grep -q "first present" "$err" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no picture within 15 s"
}

# Sleeps until SECONDS after the mark taken by `mark`.
mark() { MARK=$(date +%s%N); }
at() {
  local target=$(( MARK + $(awk "BEGIN { printf \"%.0f\", $1 * 1000 }") * 1000000 ))
  local now
  now=$(date +%s%N)
  if [ "$now" -lt "$target" ]; then
    sleep "$(awk "BEGIN { printf \"%.3f\", ($target - $now) / 1e9 }")"
  fi
}

# Waits up to SECONDS for process PID to end; sets STATUS to its exit status.
wait_end() {
  local pid=$1 seconds=$2 i
  for i in $(seq "$(( seconds * 20 ))"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && fail "the saver did not end within $seconds s"
  STATUS=0
  wait "$pid" || STATUS=$?
  [ "$pid" = "$SAVER_PID" ] && SAVER_PID=""
  return 0
}

still_running() {
  kill -0 "$1" 2>/dev/null || fail "the saver ended too early"
}

# Standard error holds nothing but the trace of the first present.
quiet_stderr() {
  local other
  other=$(grep -v "first present" "$1" || true)
  [ -z "$other" ] || fail "unexpected output on standard error: $other"
}

# Until DISPLAY (an X screen) shows PNG as the saver places it, at most
# TENTHS tenths of a second; its last check in LOG. False when it never did.
screen_shows() {
  local png=$1 log=$2 tenths=$3 i
  for i in $(seq "$tenths"); do
    "$TOOL" screen-is "$png" >"$log" 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# The splash as the simulated machine draws it: the reference picture.
splash_reference() {
  "$RECORD" --seconds 2 --snapshot "1=$WORK/splash.png" </dev/null >/dev/null
}
