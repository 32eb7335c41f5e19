#!/usr/bin/env bash
# The idle companion in GNOME's session with the shell's own screen shield
# and lock on, headless, as a user of the test's own: gnome-shell makes its
# shield where GDM answers on the system bus (a stand-in there gives GDM's
# version, all the shell asks). When the session goes idle the shell blanks
# and locks the screen at once here (its 10-second fade is an animation,
# and the shell turns animations off where it renders without a GPU): the shield's ActiveChanged reaches the companion, which ends the
# saver it started in the same moment or starts none; the screen shows the
# shield, not the saver; nothing starts while the shield is up; and ending
# the companion leaves nothing.
# usage: idle_gnome_shield.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
# A /tmp of its own: gnome-session's ICE socket is named for its process
# id, the same small number in every test's PID namespace.
E2E_PRIVATE_X=1
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need compare
delay=8

expectSplash "$RECORDER"
makeTestUser idlegs
startGnome "$delay" true
shieldActive() { busCall --dest org.gnome.ScreenSaver --object-path /org/gnome/ScreenSaver \
  --method org.gnome.ScreenSaver.GetActive | grep -q true; }
shieldAnswers() { busCall --dest org.gnome.ScreenSaver --object-path /org/gnome/ScreenSaver \
  --method org.gnome.ScreenSaver.GetActive >/dev/null; }
waitFor 15 shieldAnswers || fail "the shell made no screen shield (org.gnome.ScreenSaver) beside GDM's stand-in"
shieldActive && fail "the shield is up before the session was idle"

startCompanion idle
startsFollowing
waitFor $((delay + 20)) companionSaid "session locked" || fail "the shield did not come when the session went idle"
waitFor 5 shieldActive || fail "the companion saw a lock that the shell does not report"
waitFor 5 saverGone || fail "the saver stayed under the shell's shield"
if companionSaid "saver started"; then
  companionSaid "ending the saver" || fail "the saver ended by itself, not on the shield: $(tail -n 5 "$COMPANION_LOG")"
  say "the shield came with the idle, and the companion ended the saver it had just started"
else
  say "the shield came with the idle, before the companion started the saver"
fi
gnomeShot || fail "no screenshot of the shield"
looksLikeSplash "$CURRENT" && fail "the saver's picture is on the screen under the shield ($CURRENT)"
say "the screen shows the shell's shield, not the saver"
expectNoStartFor $((delay + 4)) "the shield is up"

expectQuietEnd
say "passed"
