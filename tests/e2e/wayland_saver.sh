#!/usr/bin/env bash
# The saver on sway (wlroots' headless backend) with no X11 at all: a native
# Wayland window, fullscreen on a 1280x960 output, started from a terminal.
# The splash exactly as the recorder draws it, doubled; a lone bolt after
# start-up; Pause holds the picture until a key, Ctrl+Pause is Break with its
# prompt, and a key typed with wtype then ends the run with status 0. A second
# run leaves the compositor's idle timeout alone and ends on SIGTERM with
# status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startSway 1 "output HEADLESS-1 mode 1280x960 position 0 0"
splashReference

startSessionSaverOnTty run
waitPresent "$RUNTIME/run.log"
markPresent "$RUNTIME/run.log"
at 1.5
shot "$WORK/splash-shot.png"
"$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/splash-shot.png" || fail "the splash is not on the output"

at 9.6
shot "$WORK/bolt-shot.png"
"$TOOL" screen-bolt "$WORK/splash.png" --shot "$WORK/bolt-shot.png" || fail "no single bolt after start-up"

# Pause: the picture stands still although a bolt would come every second.
typeKeys -k Pause
at 10.2
shot "$WORK/paused-1.png"
"$TOOL" screen-save "$WORK/paused.ppm" --shot "$WORK/paused-1.png"
at 12.7
shot "$WORK/paused-2.png"
"$TOOL" screen-same "$WORK/paused.ppm" --shot "$WORK/paused-2.png" || fail "the picture changed while paused"
# Any key ends the pause (and is taken by it); the bolts go on.
typeKeys x
at 15.2
shot "$WORK/resumed.png"
if "$TOOL" screen-same "$WORK/paused.ppm" --shot "$WORK/resumed.png" 2>/dev/null; then
  fail "the picture stands still after the pause"
fi
stillRunning "$SAVER_PID"

# Break: Ctrl held with Pause.
typeKeys -P Control_L -k Pause -p Control_L
at 16.6
shot "$WORK/break.png"
"$TOOL" screen-text 1 1 "*Break*" --shot "$WORK/break.png" || fail "no *Break* on the output"
"$TOOL" screen-text 2 1 "Hit any key to return to system" --shot "$WORK/break.png" || fail "no key prompt"
stillRunning "$SAVER_PID"

typeKeys a
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the Break prompt and a key"
other=$(grep -v "first present" "$RUNTIME/run.log" | tr -d '\r' || true)
[ -z "$other" ] || fail "the saver wrote to its terminal: $other"
echo "ok: splash, bolt, pause, Break, key"

# The desktop's idle blanking still comes while it runs (swayidle's one-second
# timeout fires), and SIGTERM ends it at once, status 0.
startSessionSaver term
waitPresent "$WORK/term.err"
if command -v swayidle >/dev/null; then
  asUserBg "$WORK/swayidle.log" swayidle timeout 1 "touch $RUNTIME/idle"
  waitFor 10 test -e "$RUNTIME/idle" || fail "the compositor's idle timeout did not come while the saver ran"
  kill "$USER_PID"
  echo "ok: idle not held off"
else
  sleep 1
fi
stillRunning "$SAVER_PID"
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"
quietStderr "$WORK/term.err"
echo "ok: SIGTERM"
