#!/usr/bin/env bash
# The native Wayland client's footprint on sway's headless backend, one
# output at each size: the peak memory (VmHWM, and the shared memory it holds
# at the end, RssShmem) and the wake-ups of the main cycle (the logic thread's
# voluntary context switches a second, bolts included; the goal is at most two:
# the one-second step and the compositor's release of a buffer), after the
# splash, over SECONDS.
# Goals: at 4K no more than at 1080p plus one 4:3 buffer's growth
# (2880x2160 - 1440x1080 pixels, 4 bytes each: 17.8 MiB).
#
# Usage: bench/wayland_footprint.sh [BUILD] [SECONDS] [SIZES...]
#   BUILD    the build folder (default build)
#   SECONDS  the length of the wake-up count (default 20)
#   SIZES    output modes (default 1920x1080 3840x2160)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
shift 2 2>/dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160)
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
source tests/e2e/wayland_lib.sh "$build/voltwing" "$build/tests/voltwing-e2e" "$build/voltwing-record"

main_switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/task/$1/status"; }
all_switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { v += $2 } END { print v }'; }

printf '%-10s %10s %10s %10s %10s\n' output "peak KiB" "shm KiB" "main w/s" "all w/s"
for size in "${sizes[@]}"; do
  start_sway 1 "output HEADLESS-1 mode $size position 0 0"
  start_session_saver "run-$size"
  wait_present "$WORK/run-$size.err"
  sleep 9  # past the splash, into the main cycle
  m0=$(main_switches "$SAVER_PID")
  a0=$(all_switches "$SAVER_PID")
  sleep "$seconds"
  m1=$(main_switches "$SAVER_PID")
  a1=$(all_switches "$SAVER_PID")
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$SAVER_PID/status")
  shm=$(awk '/RssShmem/ { print $2 }' "/proc/$SAVER_PID/status")
  printf '%-10s %10s %10s %10s %10s\n' "$size" "$hwm" "$shm" \
    "$(awk "BEGIN { printf \"%.2f\", ($m1 - $m0) / $seconds }")" \
    "$(awk "BEGIN { printf \"%.2f\", ($a1 - $a0) / $seconds }")"
  kill -TERM "$SAVER_PID"
  wait_end "$SAVER_PID" 5
  kill -TERM "$SWAY_PID"
  wait "$SWAY_PID" 2>/dev/null || true
  SWAY_PID=""
done
