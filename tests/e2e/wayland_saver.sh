#!/usr/bin/env bash
# The saver on sway (wlroots' headless backend) with no X11 at all: a native
# Wayland window, fullscreen on a 1280x960 output. The splash exactly as the
# recorder draws it, doubled; a lone bolt after start-up; Pause holds the
# picture until a key; a key typed with wtype ends the run with status 0. A second run ends on SIGTERM with status 0.
source "$(dirname "$0")/wayland_lib.sh" "$@"
start_sway 1 "output HEADLESS-1 mode 1280x960 position 0 0"
splash_reference

start_session_saver run
wait_present "$WORK/run.err"
mark
at 1.5
shot "$WORK/splash-shot.png"
"$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/splash-shot.png" || fail "the splash is not on the output"

at 8.6
shot "$WORK/bolt-shot.png"
"$TOOL" screen-bolt "$WORK/splash.png" --shot "$WORK/bolt-shot.png" || fail "no single bolt after start-up"

# Pause: the picture stands still although a bolt would come every second.
type_keys -k Pause
at 9.2
shot "$WORK/paused-1.png"
"$TOOL" screen-save "$WORK/paused.ppm" --shot "$WORK/paused-1.png"
at 11.7
shot "$WORK/paused-2.png"
"$TOOL" screen-same "$WORK/paused.ppm" --shot "$WORK/paused-2.png" || fail "the picture changed while paused"
# Any key ends the pause (and is taken by it); the bolts go on.
type_keys x
at 14.2
shot "$WORK/resumed.png"
if "$TOOL" screen-same "$WORK/paused.ppm" --shot "$WORK/resumed.png" 2>/dev/null; then
  fail "the picture stands still after the pause"
fi
still_running "$SAVER_PID"

type_keys a
wait_end "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key"
[ ! -s "$WORK/run.out" ] || fail "output on standard output"
quiet_stderr "$WORK/run.err"
echo "ok: splash, bolt, pause, key"

# SIGTERM ends it at once, status 0.
start_session_saver term
wait_present "$WORK/term.err"
sleep 1
kill -TERM "$SAVER_PID"
wait_end "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"
quiet_stderr "$WORK/term.err"
echo "ok: SIGTERM"
