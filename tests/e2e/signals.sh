#!/usr/bin/env bash
# The other ways out: SIGTERM (during the tune), SIGHUP and closing the window
# end the run with status 0 and no output; SIGINT is a Break request, which
# with standard output redirected ends the run at once, and typed as Ctrl+C on
# the saver's terminal prints "*Break*" and the prompt and waits for a key.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
startX 1280x960

sendTerm() { kill -TERM "$SAVER_PID"; }
sendHup() { kill -HUP "$SAVER_PID"; }
sendInt() { kill -INT "$SAVER_PID"; }
closeWindow() {
  local id
  id=$(xdotool search --name '^Voltwing$' | head -n1)
  [ -n "$id" ] || fail "no Voltwing window"
  "$TOOL" close-window "$id"
}

# NAME SECONDS ACTION: the action that long after the first picture ends the
# run at once, quietly, with status 0.
quickEnd() {
  local name=$1
  startSaver "$name"
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  at "$2"
  "$3"
  mark
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  [ ! -s "$WORK/$name.out" ] || fail "$name: output on standard output"
  quietStderr "$WORK/$name.err"
  echo "ok: $name, ended after $(( ($(date +%s%N) - MARK) / 1000000 )) ms"
}

quickEnd sigterm-during-tune 0.5 sendTerm
quickEnd sighup 2.0 sendHup
quickEnd window-closed 2.0 closeWindow
quickEnd sigint-redirected-output 2.0 sendInt

# Ctrl+C on the terminal, during the splash hold: the cursor stands on row 11
# after the splash lines.
"$TOOL" pty --termios --send 2.5:03 "$WORK/tty.log" -- "$VOLTWING" &
SAVER_PID=$!
waitPresent "$WORK/tty.log"
markPresent "$WORK/tty.log"
at 3.8
"$TOOL" screen-text 11 1 "*Break*" || fail "no *Break* after Ctrl+C"
"$TOOL" screen-text 12 1 "Hit any key to return to system" || fail "no key prompt after Ctrl+C"
stillRunning "$SAVER_PID"
xdotool key Return
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after Ctrl+C and a key"
# The terminal itself echoes the Ctrl+C as ^C.
other=$(grep -v "first present" "$WORK/tty.log" | tr -d '\r' | sed 's/^^C//' || true)
[ -z "$other" ] || fail "the saver wrote to its terminal: $other"
echo "ok: Ctrl+C on the terminal"
