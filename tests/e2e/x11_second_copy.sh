#!/usr/bin/env bash
# A second copy on a display where one is running already ends at once, with
# status 0 and nothing on its standard error; the first keeps the screen and
# the keyboard (a key still ends it).
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
startX 1024x768
startSaver first
first=$SAVER_PID
waitPresent "$WORK/first.err"
"$VOLTWING" </dev/null >"$WORK/second.out" 2>"$WORK/second.err" &
second=$!
track "$second"
waitEnd "$second" 2
[ "$STATUS" -eq 0 ] || fail "the second copy ended with status $STATUS"
[ ! -s "$WORK/second.out" ] || fail "the second copy wrote to standard output"
quietStderr "$WORK/second.err"
echo "ok: the second copy ended at once"
sleep 1
stillRunning "$first"
# The splash holds about 7 s; after it, a key ends the first copy.
waitFor 10 grep -q . "$WORK/first.err" || true
sleep 7
xdotool key a
SAVER_PID=$first
waitEnd "$first" 5
[ "$STATUS" -eq 0 ] || fail "the first copy ended with status $STATUS"
quietStderr "$WORK/first.err"
echo "ok: the first copy kept the keyboard"
