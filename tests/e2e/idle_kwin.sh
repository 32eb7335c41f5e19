#!/usr/bin/env bash
# The idle companion under the real KWin (no lock screen), as a user of the
# test's own with a private session bus: KWin's idle notifier starts the
# saver after --timeout (its splash in KWin's own screenshot, ScreenShot2,
# on its virtual backend; KWin 6, which offers that only with a GPU, runs as
# a window of headless sway, and grim takes sway's output), a key (KWin's fake input) ends it and
# the next idle starts it again, a visible surface's Wayland idle inhibitor
# and org.freedesktop.ScreenSaver.Inhibit hold it back, and ending the
# companion leaves nothing.
# usage: idle_kwin.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need kwin_wayland dbus-daemon compare
timeout=7

expectSplash "$RECORDER"
makeTestUser idlekw
SESSION_ENV+=(XDG_CURRENT_DESKTOP=KDE)
startBus
nested=0
[ "$(kwinMajor)" -ge 6 ] && nested=1
startKwin "$nested" --no-lockscreen
key() { kwinKey "$1"; }

# The idle time counts from the last input, which may be older than the
# companion (the server's start, on a busy machine well before this line):
# the mark, then an input, so that it counts from after the mark.
mark
key a
startCompanion idle --timeout "$timeout" --grace 3
startsFollowing
say "$(grep following "$COMPANION_LOG")"
expectStartAfter "$timeout" 15
waitFor 10 kwinShowsSplash || fail "the splash is not on KWin's screen (last screenshot: $CURRENT)"
say "the splash is on KWin's screen"

waylandChecks "$timeout"
expectCleanEnd
say "passed"
