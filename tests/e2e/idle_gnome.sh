#!/usr/bin/env bash
# The idle companion in a real GNOME session, headless: gnome-session
# (builtin start-up, a session file of the test's own) runs gnome-shell
# --headless --wayland with one 640x480 virtual monitor, on a private system
# bus and session bus, as a user of the test's own, with the user's
# idle-delay set to a few seconds. GNOME's presence (StatusChanged to idle)
# starts the saver (its splash in gnome-screenshot's picture, dimmed by the
# shell's fade), a key (Mutter's remote desktop) ends it and the next idle
# starts it again, the shell's own blank (org.gnome.ScreenSaver
# ActiveChanged) ends it, gnome-session-inhibit holds it back, and ending
# the companion leaves nothing.
# usage: idle_gnome.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
# A /tmp of its own: gnome-session's ICE socket is named for its process
# id, the same small number in every test's PID namespace.
E2E_PRIVATE_X=1
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need gnome-session-inhibit compare
# Longer than the saver takes to end on a key typed during its splash, so
# that the key's end comes before the next idle.
delay=12

expectSplash "$RECORDER"
makeTestUser idlegn
startGnome "$delay" false
# The saver's picture as the shell shows it, dimmed by the fade that GNOME
# starts when the session goes idle: the same picture by correlation.
showsSplashDimmed() { gnomeShot && looksLikeSplash "$CURRENT"; }


# The idle time counts from the last key.
startCompanion idle
startsFollowing
companionSaid "GNOME's session presence" || fail "the companion does not follow GNOME's presence: $(cat "$COMPANION_LOG")"
expectStartAfter "$delay" 30
waitFor 6 showsSplashDimmed || fail "the splash is not on the screen (last screenshot: $CURRENT)"

first=$(firstSaver)
expectEndedByKey key a
expectNewSaver "$first"

# The shell's own blank and lock (its screen shield, org.gnome.ScreenSaver)
# end the saver. gnome-shell makes its shield only where it can lock, with
# GDM and logind on the system bus, which this session lacks: then the
# shield's signal comes from the test, on the same bus, in its place.
if busCall --dest org.gnome.ScreenSaver --object-path /org/gnome/ScreenSaver --method org.gnome.ScreenSaver.GetActive >/dev/null; then
  waitFor 25 companionSaid "session locked" || fail "the shell's shield did not come up"
  waitFor 5 saverGone || fail "the saver stayed under the shell's shield"
  say "the shell's own blanking ended the saver"
  key Escape
  waitFor 10 companionSaid "session unlocked" || fail "the shell's shield did not go"
else
  say "the shell has no screen shield here (no GDM, no logind): its ActiveChanged sent by the test"
  shield() { asUser gdbus emit --session --object-path /org/gnome/ScreenSaver --signal org.gnome.ScreenSaver.ActiveChanged "$1" >/dev/null; }
  shield true
  waitFor 5 companionSaid "session locked" || fail "the companion did not see the shield"
  waitFor 5 saverGone || fail "the saver stayed under the shield"
  say "the shield's coming ended the saver"
  key a
  expectNoStartFor $((delay + 3)) "the shield is up"
  shield false
  waitFor 5 companionSaid "session unlocked" || fail "the companion did not see the shield go"
  # Still idle, the shield gone: the saver's turn.
  waitFor 5 saverRunning || fail "no saver once the shield went"
  expectEndedByKey key a
fi

holdInhibitor sh -c 'gnome-session-inhibit --inhibit idle --inhibit-only & until gdbus call --session \
  --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
  --method org.gnome.SessionManager.IsInhibited 8 2>/dev/null | grep -q true; do sleep 0.2; done; echo held; wait'
key a
expectNoStartFor $((delay * 2)) "gnome-session-inhibit holds the idle inhibitor"
releaseInhibitor
key a
expectStartAfter "$delay" 30
expectCleanEnd
say "passed"
