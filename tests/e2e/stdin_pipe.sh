#!/usr/bin/env bash
# Standard input a pipe whose writer is there but sends nothing yet: each key
# check finds no byte and the bolts go on, a second apart; Ctrl+Pause/Break is
# served meanwhile (no prompt, since standard input is not the console); and
# in a second run the first byte that comes ends the run at the next key check.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
export SDL_AUDIODRIVER=no-such-driver
startX 1280x960
splashReference

# The pipe held open for writing (read-write, so that neither open waits).
pipeRun() {
  local name=$1
  mkfifo "$WORK/$name.fifo"
  exec {writer}<>"$WORK/$name.fifo"
  "$VOLTWING" <"$WORK/$name.fifo" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SAVER_PID=$!
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
}

pipeRun break
# The first key check, right after the first clear at about 8.1 s, found no
# byte: the next bolt stands on the screen, and the one after it.
at 9.6
"$TOOL" screen-bolt "$WORK/splash.png" || fail "no bolt after a key check that found no byte"
at 10.6
"$TOOL" screen-bolt "$WORK/splash.png" || fail "no bolt a second later"
"$TOOL" screen-save "$WORK/bolt.ppm"
at 11.6
if "$TOOL" screen-same "$WORK/bolt.ppm" 2>/dev/null; then fail "the bolts stopped"; fi
stillRunning "$SAVER_PID"
xdotool key ctrl+Pause
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after Break"
quietStderr "$WORK/break.err"
exec {writer}>&-

pipeRun byte
at 10.6
"$TOOL" screen-bolt "$WORK/splash.png" || fail "no bolt after a key check that found no byte"
stillRunning "$SAVER_PID"
printf x >&"$writer"
mark
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the byte"
elapsed=$(( ($(date +%s%N) - MARK) / 1000000 ))
[ "$elapsed" -lt 2500 ] || fail "the byte took $elapsed ms to end the run"
quietStderr "$WORK/byte.err"
exec {writer}>&-
echo "ok: bolts go on while the pipe is empty, Break is served, the first byte ends the run"
