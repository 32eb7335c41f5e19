#!/usr/bin/env bash
# An X display of two screens set up by hand, of different sizes: the saver
# puts a window on each, and each shows the splash laid out for its own size
# (not both on the first screen, one over the other).
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
startX 1366x768 1920x1080
splashReference
base=${DISPLAY%.*}
export DISPLAY="$base.0"
startSaver screens
waitPresent "$WORK/screens.err"
for screen in 0 1; do
  DISPLAY="$base.$screen" screenShows "$WORK/splash.png" "$WORK/screen-$screen.log" 6 ||
    { cat "$WORK/screen-$screen.log" >&2; fail "screen $screen does not show the splash at its size"; }
  echo "ok: screen $screen shows the splash at its own size"
done
# Each screen has its window, of its own size.
for screen in 0 1; do
  sizes=$(DISPLAY="$base.$screen" xdotool search --onlyvisible --screen "$screen" --name '^Voltwing$' getwindowgeometry 2>/dev/null |
    awk '/Geometry/ { print $2 }' | sort -u)
  want=$([ "$screen" = 0 ] && echo 1366x768 || echo 1920x1080)
  [ "$sizes" = "$want" ] || fail "screen $screen: windows of $sizes, not one of $want"
done
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
quietStderr "$WORK/screens.err"
echo "ok: one window on each screen"
