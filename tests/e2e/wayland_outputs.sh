#!/usr/bin/env bash
# Every output covered, each at its own size, on sway's headless backend:
# 1366x768 (the picture 1024x768, centred, averaged), 1920x1080 (1440x1080)
# and a 1920x1080 output at scale 2 (drawn at its real pixels, not its 960x540
# logical size), each compared with the recorder's splash scaled by the test's
# own implementation of the rule. An output added while the saver runs is
# covered too; a key typed on another output's window ends the
# run with status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startSway 3 \
  "output HEADLESS-1 mode 1366x768 position 0 0" \
  "output HEADLESS-2 mode 1920x1080 position 1366 0" \
  "output HEADLESS-3 mode 1920x1080 position 3286 0 scale 2"
splashReference

startSessionSaver run
waitPresent "$WORK/run.err"
markPresent "$WORK/run.err"
at 1.5
for output in HEADLESS-1 HEADLESS-2 HEADLESS-3; do
  shot "$WORK/$output.png" "$output"
  "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/$output.png" || fail "$output does not show the splash"
done

# A new output: covered while the splash holds (looked at until it is, since
# a loaded machine is slower to show it).
asUser swaymsg create_output >/dev/null || fail "sway could not add an output"
new=""
lastOutput() {
  new=$(asUser swaymsg -t get_outputs | grep -o '"HEADLESS-[0-9]*"' | tr -d '"' | sort -V | tail -n 1)
  [ "$new" = HEADLESS-4 ]
}
waitFor 5 lastOutput || fail "no new output (the last is $new)"
showsSplashSoon "$new" "$new" || fail "the new output $new does not show the splash"
# (Taking an output away: wayland_unplug.sh, on a sway that can unplug one.)
stillRunning "$SAVER_PID"

# The key on the window of another output.
keyOnOutputEndsRun HEADLESS-2 8
echo "ok: three outputs at their own sizes, one added, a key on the second"
