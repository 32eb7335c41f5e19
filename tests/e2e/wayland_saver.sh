#!/usr/bin/env bash
# The saver on sway (wlroots' headless backend) with no X11 at all: a native
# Wayland window, fullscreen on a 1280x960 output, started from a terminal.
# The splash exactly as the recorder draws it, doubled; a lone bolt after
# start-up; Pause holds the picture until a key, Ctrl+Pause is Break with its
# prompt, and a key typed with wtype then ends the run with status 0. A second
# run leaves the compositor's idle timeout alone and ends on SIGTERM with
# status 0.
source "$(dirname "$0")/wayland_lib.sh" "$@"
start_sway 1 "output HEADLESS-1 mode 1280x960 position 0 0"
splash_reference

start_session_saver_on_tty run
wait_present "$RUNTIME/run.log"
mark
at 1.5
shot "$WORK/splash-shot.png"
"$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/splash-shot.png" || fail "the splash is not on the output"

at 9.6
shot "$WORK/bolt-shot.png"
"$TOOL" screen-bolt "$WORK/splash.png" --shot "$WORK/bolt-shot.png" || fail "no single bolt after start-up"

# Pause: the picture stands still although a bolt would come every second.
type_keys -k Pause
at 10.2
shot "$WORK/paused-1.png"
"$TOOL" screen-save "$WORK/paused.ppm" --shot "$WORK/paused-1.png"
at 12.7
shot "$WORK/paused-2.png"
"$TOOL" screen-same "$WORK/paused.ppm" --shot "$WORK/paused-2.png" || fail "the picture changed while paused"
# Any key ends the pause (and is taken by it); the bolts go on.
type_keys x
at 15.2
shot "$WORK/resumed.png"
if "$TOOL" screen-same "$WORK/paused.ppm" --shot "$WORK/resumed.png" 2>/dev/null; then
  fail "the picture stands still after the pause"
fi
still_running "$SAVER_PID"

# Break: Ctrl held with Pause.
type_keys -P Control_L -k Pause -p Control_L
at 16.6
shot "$WORK/break.png"
"$TOOL" screen-text 1 1 "*Break*" --shot "$WORK/break.png" || fail "no *Break* on the output"
"$TOOL" screen-text 2 1 "Hit any key to return to system" --shot "$WORK/break.png" || fail "no key prompt"
still_running "$SAVER_PID"

type_keys a
wait_end "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the Break prompt and a key"
other=$(grep -v "first present" "$RUNTIME/run.log" | tr -d '\r' || true)
[ -z "$other" ] || fail "the saver wrote to its terminal: $other"
echo "ok: splash, bolt, pause, Break, key"

# The desktop's idle blanking still comes while it runs (swayidle's one-second
# timeout fires), and SIGTERM ends it at once, status 0.
start_session_saver term
wait_present "$WORK/term.err"
if command -v swayidle >/dev/null; then
  mapfile -t idleEnv < <(session_env)
  "${RUN_AS[@]}" "${idleEnv[@]}" swayidle timeout 1 "touch $RUNTIME/idle" >"$WORK/swayidle.log" 2>&1 &
  EXTRA_PIDS+=($!)
  for i in $(seq 100); do
    [ -e "$RUNTIME/idle" ] && break
    sleep 0.1
  done
  [ -e "$RUNTIME/idle" ] || fail "the compositor's idle timeout did not come while the saver ran"
  kill "${EXTRA_PIDS[-1]}"
  echo "ok: idle not held off"
else
  sleep 1
fi
still_running "$SAVER_PID"
kill -TERM "$SAVER_PID"
wait_end "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"
quiet_stderr "$WORK/term.err"
echo "ok: SIGTERM"
