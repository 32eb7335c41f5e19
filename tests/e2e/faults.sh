#!/usr/bin/env bash
# The real saver under hostile conditions: SIGTERM, SIGHUP and SIGINT at
# start-up, during the tune and during a wait of the main cycle; no sound
# device at all; and the display going away under a running saver.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
startX 1024x768

# NAME SIGNAL SECONDS: the signal that long after the first picture ends the
# run quietly with status 0 (SIGINT is Break; standard output is redirected,
# so the Break ending does not wait for a key).
signalEnd() {
  local name=$1
  startSaver "$name"
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  at "$3"
  kill "-$2" "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  quietStderr "$WORK/$name.err"
  echo "ok: $name"
}

for sig in TERM HUP INT; do
  signalEnd "$sig-at-start-up" "$sig" 0
  signalEnd "$sig-during-the-tune" "$sig" 0.8
done
# The first bolt stands from about 7.1 s to 8.1 s: a wait of the main cycle.
# The three at once, each on an X server of its own: a second copy on one
# display would end at once.
jobs=()
for sig in TERM HUP INT; do
  (
    mkdir "$WORK/x-$sig"
    startXvfb "$WORK/x-$sig" 1024x768 || fail "Xvfb did not start"
    "$TOOL" wait-x
    status=0
    (signalEnd "$sig-during-a-wait" "$sig" 7.6) || status=$?
    kill "$XVFB_PID"
    exit "$status"
  ) &
  jobs+=($!)
done
for j in "${jobs[@]}"; do wait "$j" || fail "a signal during a wait"; done

# No sound device: the saver runs silent with the same timing; a key after
# the first bolt ends it at the next key check.
SDL_AUDIODRIVER=no-such-driver startSaver no-audio
waitPresent "$WORK/no-audio.err"
markPresent "$WORK/no-audio.err"
at 7.5
stillRunning "$SAVER_PID"
xdotool key a
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "no-audio: exit status $STATUS"
quietStderr "$WORK/no-audio.err"
echo "ok: no sound device"

# The display goes away during the tune and during the main cycle: the run
# ends by itself with a message and a failure status, and does not hang.
for when in 0.8 8.5; do
  startSaver "display-gone-$when"
  waitPresent "$WORK/display-gone-$when.err"
  markPresent "$WORK/display-gone-$when.err"
  at "$when"
  kill -KILL "$XVFB_PID"
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
  waitEnd "$SAVER_PID" 5
  [ "$STATUS" -ne 0 ] || fail "display gone at $when s: exit status 0"
  grep -v "first present" "$WORK/display-gone-$when.err" | grep -q . ||
    fail "display gone at $when s: no message"
  echo "ok: display gone at $when s (status $STATUS)"
  startX 1024x768
done
