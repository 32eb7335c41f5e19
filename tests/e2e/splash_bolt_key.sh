#!/usr/bin/env bash
# The saver on a 1280x1024 screen and without a sound device: the splash
# exactly as the recorder draws it, doubled and centred with black bars; after
# start-up (timed by the clock alone) one bolt on a cleared screen; a key typed
# ends the run at the next key check with status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
export SDL_AUDIODRIVER=no-such-driver
startX 1280x1024
splashReference

startSaver run
waitPresent "$WORK/run.err"
markPresent "$WORK/run.err"
at 1.5
"$TOOL" screen-is "$WORK/splash.png" || fail "the splash is not on the screen"

# Start-up holds the splash for six ticks (about 7.2 s with the tune); the
# first clear comes a tick later, then a bolt a second.
at 9.6
"$TOOL" screen-bolt "$WORK/splash.png" || fail "no single bolt after start-up"
stillRunning "$SAVER_PID"

xdotool key a
mark
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key"
# The key check comes right after the next tick's clear: within a second.
elapsed=$(( ($(date +%s%N) - MARK) / 1000000 ))
[ "$elapsed" -lt 2500 ] || fail "the key took $elapsed ms to end the run"
[ ! -s "$WORK/run.out" ] || fail "output on standard output"
quietStderr "$WORK/run.err"
echo "ok: splash, bolt, key ending after $elapsed ms"
