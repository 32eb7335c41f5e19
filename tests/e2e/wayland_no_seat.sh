#!/usr/bin/env bash
# A Wayland compositor without a seat (weston's headless backend has no input
# devices at all): the saver does not need one to show its picture. It comes
# up, presents, runs on without keys, and ends on SIGTERM with status 0.
source "$(dirname "$0")/lib.sh" "$@"
command -v weston >/dev/null || { echo "skipped: weston is not installed"; exit 77; }
unset DISPLAY
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=voltwing-test --width=1280 --height=960 --idle-time=0 \
  >"$WORK/weston.log" 2>&1 &
EXTRA_PIDS+=($!)
for i in $(seq 200); do
  [ -S "$XDG_RUNTIME_DIR/voltwing-test" ] && break
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/voltwing-test" ] || fail "weston did not start"
export WAYLAND_DISPLAY=voltwing-test

start_saver run
wait_present "$WORK/run.err"
sleep 2
still_running "$SAVER_PID"
kill -TERM "$SAVER_PID"
wait_end "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"
quiet_stderr "$WORK/run.err"
echo "ok: no seat, a picture, SIGTERM"
