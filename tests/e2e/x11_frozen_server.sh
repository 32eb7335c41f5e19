#!/usr/bin/env bash
# An X server that stops answering (SIGSTOP) never holds the saver: SIGTERM
# ends the run within a second, with status 0, during the splash and later
# between bolts; the server's SIGCONT afterwards is harmless to it.
source "$(dirname "$0")/lib.sh" "$@"
start_x 1280x1024
# Whatever happens, the server goes on before it is ended.
trap 'status=$?; kill -CONT "$XVFB_PID" 2>/dev/null; (exit "$status"); cleanup' EXIT
frozen_end() {
  local name=$1 after=$2
  start_saver "$name"
  wait_present "$WORK/$name.err"
  sleep "$after"
  kill -STOP "$XVFB_PID"
  sleep 0.5
  kill -TERM "$SAVER_PID"
  wait_end "$SAVER_PID" 1
  kill -CONT "$XVFB_PID"
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  quiet_stderr "$WORK/$name.err"
  "$TOOL" wait-x || fail "$name: the server does not answer after SIGCONT"
  echo "ok: $name"
}
frozen_end during-splash 0.5
frozen_end between-bolts 9
