#!/usr/bin/env bash
# The idle companion on a plain X server (Xvfb, its screen saver set with
# `xset s`), as a user of the test's own with a session bus: the server's
# ScreenSaverNotify starts the saver (the splash on the screen), a key ends
# it and the next idle starts it again, the mouse alone ends it after the
# grace, XScreenSaverSuspend and org.freedesktop.ScreenSaver.Inhibit (served
# by the companion, nobody else offering it) hold it back, xscreensaver
# running makes it stand aside, and ending it leaves nothing.
# usage: idle_x11.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need Xvfb xset xdotool dbus-daemon import compare
timeout=7

expectSplash "$RECORDER"
makeTestUser idlex
startX 640x480
SESSION_X=$DISPLAY
startBus
xset s "$timeout" 0

# The idle time counts from the last input, which may be older than the
# companion (the server's start, on a busy machine well before this line):
# the mark, then an input, so that it counts from after the mark.
mark
xdotool key a
startCompanion idle --grace 3
startsFollowing
expectStartAfter "$timeout" 15
waitFor 10 showsSplash || fail "the splash is not on the screen (last screenshot: $CURRENT)"
say "the splash is on the screen"

# A key reaches the saver, which ends by itself; the next idle starts it again.
first=$(firstSaver)
keyAfterSplash
expectEndedByKey xdotool key a
expectNewSaver "$first"

# The mouse alone: the session is active but no key reached the saver, and
# the companion ends it after its grace.
moved=$(firstSaver)
sleep 1
xdotool mousemove 20 20
waitFor 10 saverGone || fail "the saver was left running after the mouse moved"
companionSaid "ending the saver (pid $moved)" || fail "the companion did not end the saver"
say "moving the mouse ended the saver after the grace"

# Inhibitors, each held for three idle times and then let go (before the
# next idle time is up).
holdInhibitor "$IDLE_TOOL" xss-suspend
xdotool mousemove 40 40
expectNoStartFor $((timeout * 3)) "XScreenSaverSuspend is held"
releaseInhibitor
mark
expectStartAfter "$timeout" 15
keyAfterSplash
expectEndedByKey xdotool key a
waitFor 10 saverGone || fail "the saver started again while the key was being typed"

companionSaid "serving org.freedesktop.ScreenSaver" || fail "the companion does not serve org.freedesktop.ScreenSaver"
holdInhibitor "$IDLE_TOOL" dbus-inhibit
xdotool mousemove 60 60
expectNoStartFor $((timeout * 3)) "org.freedesktop.ScreenSaver.Inhibit is held"
companionSaid "^voltwing-idle: inhibited" || fail "the companion did not see the inhibition"
# The holder's end lets its inhibition go; the session has long been idle.
releaseInhibitor
waitFor 5 saverRunning || fail "no saver once the inhibition was let go"
say "the saver started once the inhibition went"

expectCleanEnd

# Another daemon that runs hacks: the companion stands aside and says so.
if command -v xscreensaver >/dev/null; then
  asUserSession "$WORK/xscreensaver.log" xscreensaver -no-splash
  xssUp() { asUser xscreensaver-command -version >/dev/null 2>&1; }
  waitFor 10 xssUp || fail "xscreensaver did not start"
  # xscreensaver turns the server's own screen saver off when it likes; the
  # companion's --timeout turns it on again if it finds it off.
  startCompanion aside --timeout "$timeout"
  startsFollowing
  waitFor 5 companionSaid "xscreensaver is running" || fail "the companion did not say xscreensaver runs"
  expectNoStartFor $((timeout * 2)) "xscreensaver runs"
  [ "$(grep -c "xscreensaver is running" "$COMPANION_LOG")" = 1 ] || fail "said more than once: $(cat "$COMPANION_LOG")"
  say "with xscreensaver running the companion stood aside and said so once"
fi
say "passed"
