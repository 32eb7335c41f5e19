#!/usr/bin/env bash
# A Wayland compositor without a seat (weston's headless backend has no input
# devices at all): the saver does not need one to show its picture. It comes
# up, presents, runs on without keys, and ends on SIGTERM with status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startWeston 1280 960

startSessionSaver run
waitPresent "$WORK/run.err"
sleep 2
stillRunning "$SAVER_PID"
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"
quietStderr "$WORK/run.err"
echo "ok: no seat, a picture, SIGTERM"
