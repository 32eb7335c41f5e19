#!/usr/bin/env bash
# The native Wayland client's footprint, one output at each size: the peak
# memory (VmHWM, and the shared memory it holds at the end, RssShmem), the
# shared libraries it maps (silent, and with the sound module) and the
# wake-ups of the main cycle (the logic thread's voluntary context switches a
# second, bolts included; the goal is at most two: the one-second step and the
# compositor's release of a buffer), after the splash, over SECONDS.
# On sway's headless backend (wlroots' pixman renderer, as in the tests) and on
# weston's headless one with its GL renderer (llvmpipe) when weston is there.
# A renderer that copies a buffer's pixels when it is committed (GL, as on
# every desktop with a GPU) gives it back at once, and the client draws into
# that one buffer again; pixman reads the client's buffer in place until the
# next one replaces it, so there the client needs a second buffer to draw
# into.
# Goal: at 4K no more than at 1080p plus one 4:3 buffer's growth
# (2880x2160 - 1440x1080 pixels, 4 bytes each: 18,225 KiB).
#
# WESTON=0 leaves weston out.
# Usage: bench/wayland_footprint.sh [BUILD] [SECONDS] [SIZES...]
#   BUILD    the build folder (default build)
#   SECONDS  the length of the wake-up count (default 20)
#   SIZES    output modes (default 1920x1080 3840x2160)
source "$(dirname "$0")/../tests/e2e/lib.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
shift 2 2>/dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160)
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
saverTest "$build/voltwing" "$build/tests/voltwing-e2e" "$build/voltwing-record"

mainSwitches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/task/$1/status"; }
allSwitches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { v += $2 } END { print v }'; }

# One line of figures for the saver SAVER_PID, from its splash on.
measure() {
  local label=$1
  sleep 9  # past the splash, into the main cycle
  m0=$(mainSwitches "$SAVER_PID")
  a0=$(allSwitches "$SAVER_PID")
  sleep "$seconds"
  m1=$(mainSwitches "$SAVER_PID")
  a1=$(allSwitches "$SAVER_PID")
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$SAVER_PID/status")
  shm=$(awk '/RssShmem/ { print $2 }' "/proc/$SAVER_PID/status")
  libs=$(awk '$6 ~ /\.so/ { print $6 }' "/proc/$SAVER_PID/maps" | sort -u | wc -l)
  printf '%-30s %10s %10s %10s %10s %10s\n' "$label" "$hwm" "$shm" "$libs" \
    "$(awk "BEGIN { printf \"%.2f\", ($m1 - $m0) / $seconds }")" \
    "$(awk "BEGIN { printf \"%.2f\", ($a1 - $a0) / $seconds }")"
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 5
}

printf '%-30s %10s %10s %10s %10s %10s\n' compositor/output "peak KiB" "shm KiB" libraries "main w/s" "all w/s"
for size in "${sizes[@]}"; do
  startSway 1 "output HEADLESS-1 mode $size position 0 0"
  # Silent (no sound module, so no SDL), then with the sound.
  SESSION_ENV=(VOLTWING_SILENT=1)
  startSessionSaver "silent-$size"
  waitPresent "$WORK/silent-$size.err"
  measure "sway-pixman $size silent"
  SESSION_ENV=()
  startSessionSaver "run-$size"
  waitPresent "$WORK/run-$size.err"
  measure "sway-pixman $size"
  kill -TERM "$SWAY_PID"
  wait "$SWAY_PID" 2>/dev/null || true
  SWAY_PID=""
done

[ "${WESTON:-1}" != 0 ] && command -v weston >/dev/null || exit 0
for size in "${sizes[@]}"; do
  asUserBg "$WORK/weston.log" weston --backend=headless-backend.so --use-gl --socket=voltwing-bench \
    --width="${size%x*}" --height="${size#*x}" --idle-time=0
  weston=$USER_PID
  waitFor 10 test -S "$RUNTIME/voltwing-bench" || fail "weston did not start"
  SESSION_WAYLAND=voltwing-bench startSessionSaver "weston-$size"
  waitPresent "$WORK/weston-$size.err"
  measure "weston-gl $size"
  kill -TERM "$weston"
  wait "$weston" 2>/dev/null || true
  rm -f "$RUNTIME/voltwing-bench" "$RUNTIME/voltwing-bench.lock"
done
