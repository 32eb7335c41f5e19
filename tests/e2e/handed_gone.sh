#!/usr/bin/env bash
# The window a daemon handed over goes away (its holder ends, as a daemon that
# lets its window go): the saver waits for the daemon's SIGTERM and ends by it
# with status 0, even when the signal comes a while after the window went;
# when no signal comes, it ends by itself with status 0 within a few seconds,
# so that nothing is left running.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xwininfo
startX 800x600

windowGone() { ! xwininfo -id "$1" >/dev/null 2>&1; }

# signal: how long after the window went the test sends SIGTERM ("" for
# none); within: how long the saver may take to end after that.
for run in 0.5:1 none:5; do
  signal=${run%:*}
  within=${run#*:}
  holdWindow 640x480
  id=$HELD_WINDOW
  XSCREENSAVER_WINDOW=$id "$VOLTWING" </dev/null >"$WORK/$signal.out" 2>"$WORK/$signal.err" &
  SAVER_PID=$!
  track "$SAVER_PID"
  waitPresent "$WORK/$signal.err"
  kill "$HELD_PID"
  waitFor 5 windowGone "$id" || fail "the held window $id did not go"
  mark
  if [ "$signal" != none ]; then
    at "$signal"
    stillRunning
    kill -TERM "$SAVER_PID"
  fi
  waitEnd "$SAVER_PID" "$within"
  [ "$STATUS" -eq 0 ] || fail "signal $signal: exit status $STATUS"
  quietStderr "$WORK/$signal.err"
  echo "ok: window gone, signal $signal, ended after $(sinceMark) ms"
done
