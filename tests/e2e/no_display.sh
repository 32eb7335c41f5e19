#!/usr/bin/env bash
# Without a display, mode 12 cannot be set: the error report on standard error
# and exit status 1. Standard output redirected: no key prompt. On a terminal
# that cannot place the cursor (TERM=dumb: no picture there either) the prompt
# shows there and waits for a key, read from that terminal, which is left as
# it was.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
unset DISPLAY
expected="voltwing: Illegal function call in showSplash step 1"

STATUS=0
"$VOLTWING" </dev/null >"$WORK/run.out" 2>"$WORK/run.err" || STATUS=$?
[ "$STATUS" -eq 1 ] || fail "exit status $STATUS without a display"
[ "$(cat "$WORK/run.err")" = "$expected" ] || fail "standard error: $(cat "$WORK/run.err")"
[ ! -s "$WORK/run.out" ] || fail "output on standard output"
echo "ok: redirected output"

TERM=dumb "$TOOL" pty --termios --send 2.0:71 "$WORK/tty.log" -- "$VOLTWING" &
SAVER_PID=$!
sleep 1.2
stillRunning "$SAVER_PID"  # the prompt waits for its key
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 1 ] || fail "exit status $STATUS on a terminal without a display (125: terminal not restored)"
[ "$(tr -d '\r' <"$WORK/tty.log")" = "$expected"$'\n'"Hit any key to return to system" ] ||
  fail "terminal shows: $(cat "$WORK/tty.log")"
echo "ok: on a terminal, ended by a key"
