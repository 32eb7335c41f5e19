#!/usr/bin/env bash
# The other endings in a terminal, each with status 0 and the terminal given
# back as it was: SIGTERM and SIGHUP while the splash shows, and standard
# input redirected from a file, which ends the run at the first key check of
# the main cycle, after its first bolt. A crash (SIGSEGV) gives the terminal
# back too.
source "$(dirname "$0")/lib.sh"
termTest "$@"

startRun 160x48
waitText "Voltwing Screen Saver v0.5a" 5
kill -TERM "$SAVER_PID"
checkEnd 0 5
echo "ok: SIGTERM"

startRun 80x30
waitText "Voltwing Screen Saver v0.5a" 5
kill -HUP "$SAVER_PID"
checkEnd 0 5
echo "ok: SIGHUP"

startRun 80x30
waitText "Voltwing Screen Saver v0.5a" 5
kill -SEGV "$SAVER_PID"
waitFile "$RUN/status" 5
[ "$(cat "$RUN/status")" -ne 0 ] || fail "exit status 0 after a crash"
checkTerminal
echo "ok: a crash gives the terminal back"

# Stopped from outside: the terminal is given back while the saver waits, and
# taken again, picture and all, when it goes on.
modesNow() { stty -a -F "$(t display-message -p -t "$PANE" '#{pane_tty}')" | tr '\n;' '  '; }
cooked() { [[ " $(modesNow) " == *" icanon "* ]] && [ "$(t display-message -p -t "$PANE" '#{alternate_on}')" = 0 ]; }
rawAgain() { [[ " $(modesNow) " == *" -icanon "* ]] && [ "$(t display-message -p -t "$PANE" '#{alternate_on}')" = 1 ]; }
startRun 80x30
waitText "Voltwing Screen Saver v0.5a" 5
checkRaw
kill -TSTP "$SAVER_PID"
waitUntil 5 cooked
kill -CONT "$SAVER_PID"
waitUntil 5 rawAgain
waitText "Voltwing Screen Saver v0.5a" 5
kill -TERM "$SAVER_PID"
checkEnd 0 5
echo "ok: stopped and continued"

startRun 80x30 file
waitText "Voltwing Screen Saver v0.5a" 5
stillRunning
checkEnd 0 15
echo "ok: standard input from a file ends the run at the first key check"
