#!/usr/bin/env bash
# The other endings in a terminal, each with status 0 and the terminal given
# back as it was: SIGTERM and SIGHUP while the splash shows, and standard
# input redirected from a file, which ends the run at the first key check of
# the main cycle, after its first bolt. A crash (SIGSEGV) gives the terminal
# back too.
source "$(dirname "$0")/term_lib.sh" "$@"

start_run 160x48
wait_text "Voltwing Screen Saver v0.5a" 5
kill -TERM "$SAVER_PID"
check_end 0 5
echo "ok: SIGTERM"

start_run 80x30
wait_text "Voltwing Screen Saver v0.5a" 5
kill -HUP "$SAVER_PID"
check_end 0 5
echo "ok: SIGHUP"

start_run 80x30
wait_text "Voltwing Screen Saver v0.5a" 5
kill -SEGV "$SAVER_PID"
wait_file "$RUN/status" 5
[ "$(cat "$RUN/status")" -ne 0 ] || fail "exit status 0 after a crash"
check_terminal
echo "ok: a crash gives the terminal back"

# Stopped from outside: the terminal is given back while the saver waits, and
# taken again, picture and all, when it goes on.
modes_now() { stty -a -F "$(t display-message -p -t "$PANE" '#{pane_tty}')" | tr '\n;' '  '; }
cooked() { [[ " $(modes_now) " == *" icanon "* ]] && [ "$(t display-message -p -t "$PANE" '#{alternate_on}')" = 0 ]; }
raw_again() { [[ " $(modes_now) " == *" -icanon "* ]] && [ "$(t display-message -p -t "$PANE" '#{alternate_on}')" = 1 ]; }
start_run 80x30
wait_text "Voltwing Screen Saver v0.5a" 5
check_raw
kill -TSTP "$SAVER_PID"
wait_until 5 cooked
kill -CONT "$SAVER_PID"
wait_until 5 raw_again
wait_text "Voltwing Screen Saver v0.5a" 5
kill -TERM "$SAVER_PID"
check_end 0 5
echo "ok: stopped and continued"

start_run 80x30 file
wait_text "Voltwing Screen Saver v0.5a" 5
still_running
check_end 0 15
echo "ok: standard input from a file ends the run at the first key check"
