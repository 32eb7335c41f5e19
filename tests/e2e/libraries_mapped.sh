#!/usr/bin/env bash
# A run maps only the libraries of the display system it uses: a silent run on
# an X display maps Xlib but neither libwayland nor xkbcommon nor SDL, and a
# run in a terminal no display system's library at all. (With sound, SDL as
# Debian builds it brings every display system's libraries along.) A module
# that is missing or broken is a display that cannot be opened: the run goes
# on as one without that display.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
termTest "$VOLTWING"
startX 1024x768

x11Run() {
  local name=$1
  startSaver "$name"
  waitPresent "$WORK/$name.err"
  sleep 0.5
}
x11End() {
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 5
  [ "$STATUS" -eq 0 ] || fail "$1: exit status $STATUS after SIGTERM"
}

VOLTWING_SILENT=1 x11Run x11-silent
librariesMapped "$SAVER_PID" x11-silent libX11 libwayland libxkbcommon libSDL2 libpulse
x11End x11-silent

# In the terminal, with an X display neither named nor reachable.
startRun 80x24
waitUntil 10 hasBlocks || fail "no picture in the terminal"
librariesMapped "$SAVER_PID" terminal libstdc++ libX11 libxcb libXext libXrandr libwayland libxkbcommon libSDL2
kill -TERM "$SAVER_PID"
waitFile "$RUN/status" 5
[ "$(cat "$RUN/status")" -eq 0 ] || fail "terminal: exit status $(cat "$RUN/status") after SIGTERM"

# Without a terminal either, a run with the X11 module missing or broken ends
# as a run without any display does: the same status and report.
noDisplay() {
  local status=0
  env -u DISPLAY "$VOLTWING" </dev/null >"$WORK/none.out" 2>"$WORK/none.err" || status=$?
  echo "$status"
}
want=$(noDisplay)
[ "$want" -ne 0 ] || fail "a run without a display ended with status 0"
mkdir -p "$WORK/alone"
cp "$VOLTWING" "$WORK/alone/voltwing"
for kind in missing broken; do
  [ "$kind" = missing ] || echo "not a module" >"$WORK/alone/voltwing-x11.so"
  status=0
  "$WORK/alone/voltwing" </dev/null >"$WORK/$kind.out" 2>"$WORK/$kind.err" || status=$?
  [ "$status" -eq "$want" ] || fail "X11 module $kind: status $status, without a display $want"
  cmp -s "$WORK/none.err" "$WORK/$kind.err" ||
    fail "X11 module $kind: standard error differs from a run without a display: $(cat "$WORK/$kind.err")"
done
echo "ok: each run maps only the libraries of its own display system; a missing or broken module is no display"
