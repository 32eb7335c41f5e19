#!/usr/bin/env bash
# A second copy on a display where one is running already ends at once, with
# status 0 and nothing on its standard error; the first keeps the screen and
# the keyboard (a key still ends it).
source "$(dirname "$0")/lib.sh" "$@"
start_x 1024x768
start_saver first
first=$SAVER_PID
wait_present "$WORK/first.err"
"$VOLTWING" </dev/null >"$WORK/second.out" 2>"$WORK/second.err" &
second=$!
EXTRA_PIDS+=("$second")
wait_end "$second" 2
[ "$STATUS" -eq 0 ] || fail "the second copy ended with status $STATUS"
[ ! -s "$WORK/second.out" ] || fail "the second copy wrote to standard output"
quiet_stderr "$WORK/second.err"
echo "ok: the second copy ended at once"
sleep 1
still_running "$first"
# The splash holds about 7 s; after it, a key ends the first copy.
for i in $(seq 100); do
  grep -q . "$WORK/first.err" && break
  sleep 0.1
done
sleep 7
xdotool key a
SAVER_PID=$first
wait_end "$first" 5
[ "$STATUS" -eq 0 ] || fail "the first copy ended with status $STATUS"
quiet_stderr "$WORK/first.err"
echo "ok: the first copy kept the keyboard"
