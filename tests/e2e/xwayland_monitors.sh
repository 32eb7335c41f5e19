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
# private set (E2E_PRIVATE_X): a /tmp of its own for the lock files and
# sockets, a network namespace of its own for the abstract X sockets.
E2E_PRIVATE_X=1
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
XWAYLAND=1 startSway 2 \
  "output HEADLESS-1 mode 1280x960 position 0 0" \
  "output HEADLESS-2 mode 1366x768 position 1280 0"
splashReference

for target in 0 1; do
  ON_X=1 startSessionSaver "run-$target"
  waitPresent "$WORK/run-$target.err"
  markPresent "$WORK/run-$target.err"
  at 1.5
  for output in HEADLESS-1 HEADLESS-2; do
    shot "$WORK/$output.png" "$output"
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/$output.png" || fail "$output does not show the splash"
  done
  # The saver's windows, one per monitor.
  mapfile -t windows < <(asUser xdotool search --name '^Voltwing$' 2>/dev/null | sort -n)
  [ "${#windows[@]}" -eq 2 ] || fail "${#windows[@]} windows on the X display, not one per monitor"
  if [ "$target" = 1 ]; then
    # A monitor plugged in: a window on it within a second.
    asUser swaymsg create_output >/dev/null || fail "sway could not add an output"
    sleep 1
    shot "$WORK/HEADLESS-3.png" HEADLESS-3
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/HEADLESS-3.png" || fail "the new monitor does not show the splash"
    [ "$(asUser xdotool search --name '^Voltwing$' 2>/dev/null | wc -l)" -eq 3 ] || fail "no third window"
  fi
  at 8
  # Straight to that window (the compositor keeps the keyboard focus where it
  # put it; a client may not move it), found by where it stands, not by the
  # order of the window ids.
  left=$((target * 1280))
  window=""
  for w in $(asUser xdotool search --name '^Voltwing$' 2>/dev/null); do
    [ "$(asUser xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^X=//p')" = "$left" ] && window=$w
  done
  [ -n "$window" ] || fail "no window of the saver at x=$left"
  # The press alone: the saver ends on it and its windows go, so that a
  # release sent after it would find no window (xdotool's BadWindow). On a
  # busy machine the saver may end before xdotool's own requests after the
  # press: a BadWindow then is the key's effect, and the end below shows it.
  if ! asUser xdotool keydown --window "$window" a 2>"$WORK/xdotool.log"; then
    grep -q 'BadWindow' "$WORK/xdotool.log" || fail "xdotool could not type: $(cat "$WORK/xdotool.log")"
  fi
  waitEnd "$SAVER_PID" 5
  [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key in window $target"
  quietStderr "$WORK/run-$target.err"
  echo "ok: both monitors covered, a key in window $target ends the run"
done

# With both WAYLAND_DISPLAY and DISPLAY the saver is a Wayland client (its
# windows have its Wayland app id, not an X11 window's), except for a window a
# daemon hands over, which is an X11 one.
ON_BOTH=1 startSessionSaver both
waitPresent "$WORK/both.err"
sleep 0.5
outputs=$(asUser swaymsg -t get_outputs | grep -c '"name": "HEADLESS-')
tree=$(asUser swaymsg -t get_tree)
[ "$(grep -c '"app_id": "voltwing"' <<<"$tree")" -eq "$outputs" ] ||
  fail "with both displays, not a Wayland window on each of the $outputs outputs"
[ -z "$(asUser xdotool search --name '^Voltwing$' 2>/dev/null || true)" ] || fail "with both displays, X11 windows"
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM"

SESSION_WAYLAND="" userCommand
holdWindow 640x480 "${USER_CMD[@]}"
held=$HELD_WINDOW
XSCREENSAVER_WINDOW=$held ON_BOTH=1 startSessionSaver handed
waitPresent "$WORK/handed.err"
sleep 1
SESSION_WAYLAND="" asUser "$TOOL" screen-is "$WORK/splash.png" --window "$held" ||
  fail "with both displays, the splash is not in the handed window"
[ "$(grep -c '"app_id": "voltwing"' <<<"$(asUser swaymsg -t get_tree)")" -eq 0 ] ||
  fail "with a handed window, Wayland windows of its own"
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS on SIGTERM in the handed window"
echo "ok: Wayland first when both are set, the handed X11 window before it"
