#!/usr/bin/env bash
# An X server that stops answering (SIGSTOP) never holds the saver: SIGTERM
# ends the run within a second, with status 0, during the splash and later
# between bolts; the server's SIGCONT afterwards is harmless to it.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startX 1280x1024
# Whatever happens, the server goes on before it is ended.
onExit 'kill -CONT "$XVFB_PID" 2>/dev/null'
frozenEnd() {
  local name=$1 after=$2
  startSaver "$name"
  waitPresent "$WORK/$name.err"
  sleep "$after"
  kill -STOP "$XVFB_PID"
  sleep 0.5
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 1
  kill -CONT "$XVFB_PID"
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  quietStderr "$WORK/$name.err"
  "$TOOL" wait-x || fail "$name: the server does not answer after SIGCONT"
  echo "ok: $name"
}
frozenEnd during-splash 0.5
frozenEnd between-bolts 9
