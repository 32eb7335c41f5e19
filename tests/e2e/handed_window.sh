#!/usr/bin/env bash
# A screen-saver daemon hands the saver its window in XSCREENSAVER_WINDOW: the
# saver draws the splash into that window, filling it at any size (800x600,
# averaged; a 300x225 preview; with VOLTWING_WHOLE_SCALE=1, 800x600 at 1x and
# 320x240 reduced by whole blocks) and ends on SIGTERM with status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
startX 1024x768
splashReference

for run in 800x600 300x225 800x600:whole 320x240:whole; do
  size=${run%:*}
  whole=""
  [ "$run" != "$size" ] && whole=1
  holdWindow "$size"
  id=$HELD_WINDOW

  VOLTWING_WHOLE_SCALE=$whole XSCREENSAVER_WINDOW=$id "$VOLTWING" </dev/null >"$WORK/$size.out" 2>"$WORK/$size.err" &
  SAVER_PID=$!
  waitPresent "$WORK/$size.err"
  markPresent "$WORK/$size.err"
  at 1.5
  "$TOOL" screen-is "$WORK/splash.png" --window "$id" ${whole:+--whole} || fail "$run: the splash is not in the handed window"
  # No window of its own.
  [ -z "$(xdotool search --name '^Voltwing$' || true)" ] || fail "$size: the saver opened a window of its own"
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$size: exit status $STATUS on SIGTERM"
  quietStderr "$WORK/$size.err"
  kill "$HELD_PID"
  echo "ok: $run"
done
