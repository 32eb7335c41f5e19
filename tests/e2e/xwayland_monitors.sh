#!/usr/bin/env bash
# The saver on X11 with two monitors: Xwayland under sway's headless backend
# with two outputs (two RandR monitors, 1280x960 and 1366x768), the saver
# given DISPLAY alone. A window on each monitor, each showing the splash scaled
# to its own monitor (compared with the test's own scaling of the recorder's
# splash); a monitor plugged in while it runs gets a window within a second;
# a key sent to either window ends the run with status 0. Given both displays
# it takes Wayland, but a handed-over X11 window before that.
#
# wlroots gives Xwayland an X display number from 0 to 32 only, and X servers
# of other tests (or of a session) may hold them all. As root the test takes a
# private set: its own mount namespace with an empty /tmp/.X11-unix, and its
# own network namespace for the abstract X sockets.
if [ "$(id -u)" -eq 0 ] && [ -z "${VOLTWING_PRIVATE_X:-}" ] && unshare --mount --net true 2>/dev/null; then
  export VOLTWING_PRIVATE_X=1
  # The folder every X server makes (a fresh /tmp lacks it until one has run).
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
  exec unshare --mount --net bash -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec bash "$@"' \
    bash "$0" "$@"
fi
source "$(dirname "$0")/wayland_lib.sh" "$@"
command -v Xwayland >/dev/null || { echo "skipped: Xwayland is not installed"; exit 77; }
XWAYLAND=1 start_sway 2 \
  "output HEADLESS-1 mode 1280x960 position 0 0" \
  "output HEADLESS-2 mode 1366x768 position 1280 0"
splash_reference

for target in 0 1; do
  ON_X=1 start_session_saver "run-$target"
  wait_present "$WORK/run-$target.err"
  mark
  at 1.5
  for output in HEADLESS-1 HEADLESS-2; do
    shot "$WORK/$output.png" "$output"
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/$output.png" || fail "$output does not show the splash"
  done
  # The saver's windows, the one on the first monitor first; the key goes to
  # the one of this round.
  mapfile -t windows < <(as_user xdotool search --name '^Voltwing$' 2>/dev/null | sort -n)
  [ "${#windows[@]}" -eq 2 ] || fail "${#windows[@]} windows on the X display, not one per monitor"
  if [ "$target" = 1 ]; then
    # A monitor plugged in: a window on it within a second.
    as_user swaymsg create_output >/dev/null || fail "sway could not add an output"
    sleep 1
    shot "$WORK/HEADLESS-3.png" HEADLESS-3
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/HEADLESS-3.png" || fail "the new monitor does not show the splash"
    [ "$(as_user xdotool search --name '^Voltwing$' 2>/dev/null | wc -l)" -eq 3 ] || fail "no third window"
  fi
  at 8
  # Straight to that window (the compositor keeps the keyboard focus where it
  # put it; a client may not move it).
  as_user xdotool key --window "${windows[$target]}" a || fail "xdotool could not type"
  wait_end "$SAVER_PID" 5
  [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key in window $target"
  quiet_stderr "$WORK/run-$target.err"
  echo "ok: both monitors covered, a key in window $target ends the run"
done

# With both WAYLAND_DISPLAY and DISPLAY the saver is a Wayland client (its
# windows have its Wayland app id, not an X11 window's), except for a window a
# daemon hands over, which is an X11 one.
ON_BOTH=1 start_session_saver both
wait_present "$WORK/both.err"
sleep 0.5
outputs=$(as_user swaymsg -t get_outputs | grep -c '"name": "HEADLESS-')
tree=$(as_user swaymsg -t get_tree)
[ "$(grep -c '"app_id": "voltwing"' <<<"$tree")" -eq "$outputs" ] ||
  fail "with both displays, not a Wayland window on each of the $outputs outputs"
[ -z "$(as_user xdotool search --name '^Voltwing$' 2>/dev/null || true)" ] || fail "with both displays, X11 windows"
kill -TERM "$SAVER_PID"
wait_end "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"

mapfile -t e < <(SESSION_WAYLAND="" session_env)
"${RUN_AS[@]}" "${e[@]}" "$TOOL" hold-window 640x480 >"$WORK/held" &
EXTRA_PIDS+=($!)
for i in $(seq 100); do
  [ -s "$WORK/held" ] && break
  sleep 0.05
done
held=$(cat "$WORK/held")
[ -n "$held" ] || fail "no window to hand over"
XSCREENSAVER_WINDOW=$held ON_BOTH=1 start_session_saver handed
wait_present "$WORK/handed.err"
sleep 1
mapfile -t e < <(SESSION_WAYLAND="" session_env)
"${RUN_AS[@]}" "${e[@]}" "$TOOL" screen-is "$WORK/splash.png" --window "$held" ||
  fail "with both displays, the splash is not in the handed window"
[ "$(grep -c '"app_id": "voltwing"' <<<"$(as_user swaymsg -t get_tree)")" -eq 0 ] ||
  fail "with a handed window, Wayland windows of its own"
kill -TERM "$SAVER_PID"
wait_end "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM in the handed window"
echo "ok: Wayland first when both are set, the handed X11 window before it"
