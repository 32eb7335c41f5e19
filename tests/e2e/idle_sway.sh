#!/usr/bin/env bash
# The idle companion under the real sway (its headless backend, no input
# devices, Xwayland off), as a user of the test's own: the compositor's idle
# notifier (ext_idle_notifier_v1, or org_kde_kwin_idle on sway 1.7) starts
# the saver after --timeout (its splash on the output, grim), a key (wtype)
# ends it and the next idle starts it again, a visible surface's Wayland
# idle inhibitor and org.freedesktop.ScreenSaver.Inhibit hold it back, and
# ending the companion leaves nothing.
# usage: idle_sway.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need sway swaymsg grim wtype dbus-daemon compare
timeout=7

expectSplash "$RECORDER"
makeTestUser idlesw
startBus
startSway 1 "output HEADLESS-1 resolution 640x480 position 0 0"
say "$(sway --version)"

showsSplashOnOutput() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.png"
  asUser grim -o HEADLESS-1 - >"$CURRENT" 2>>"$WORK/grim.log" || return 1
  [ "$(pixelsDiffering "$CURRENT" "$WORK/splash-expected.png")" -eq 0 ]
}
key() { asUser wtype -s 200 "$@" || fail "wtype $* failed"; }

# The idle time counts from the last input, which may be older than the
# companion (the server's start, on a busy machine well before this line):
# the mark, then an input, so that it counts from after the mark.
mark
key a
startCompanion idle --timeout "$timeout" --grace 3
startsFollowing
say "$(grep following "$COMPANION_LOG")"
expectStartAfter "$timeout" 15
waitFor 10 showsSplashOnOutput || fail "the splash is not on sway's output (last screenshot: $CURRENT)"
say "the splash is on sway's output"

waylandChecks "$timeout"
expectCleanEnd
say "passed"
