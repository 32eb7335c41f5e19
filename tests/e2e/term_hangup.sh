#!/usr/bin/env bash
# A saver on a terminal that is not its controlling terminal (started by
# setsid, a disowned job) gets no SIGHUP when that terminal goes away: the
# hang-up itself ends the run, with exit status 0, instead of a saver left
# sleeping for ever on a dead terminal.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
unset DISPLAY

STATUS=0
TERM=xterm-256color "$TOOL" pty --no-ctty --close-at 1 "$WORK/tty.log" -- "$VOLTWING" 2>"$WORK/run.err" ||
  STATUS=$?
grep -q "first present" "$WORK/run.err" || fail "no picture on the terminal before it closed"
[ -s "$WORK/tty.log" ] || fail "nothing drawn on the terminal"
[ "$STATUS" -ne 124 ] || fail "the saver went on after its terminal closed"
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the terminal closed"
grep "after its terminal closed" "$WORK/run.err"
echo "ok: the terminal's hang-up ends the run"
