#!/usr/bin/env bash
# The idle companion beside KDE's own services, as in a Plasma session: KWin
# with its lock screen (it owns org.freedesktop.ScreenSaver then, not the
# companion) and the real PowerDevil (org_kde_powerdevil, on a private
# system bus with upowerd), as a user of the test's own. A film player's
# org.freedesktop.ScreenSaver.Inhibit, which KWin hands to PowerDevil's
# policy agent, and an older player's org.freedesktop.PowerManagement.Inhibit,
# which PowerDevil serves itself, each hold the saver back for as long as
# they are held; once let go the saver starts. Locking the session while the
# saver runs (org.freedesktop.ScreenSaver.Lock) brings up KWin's lock screen
# and ends the saver, and nothing starts under the lock.
# usage: idle_plasma.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need kwin_wayland sway grim dbus-daemon gdbus compare
powerdevil=$(ls /usr/lib/*/libexec/org_kde_powerdevil 2>/dev/null | head -n 1)
[ -n "$powerdevil" ] || skip "PowerDevil (powerdevil) is not installed"
[ -x /usr/libexec/upowerd ] || skip "upowerd (upower) is not installed"
timeout=7

expectSplash "$RECORDER"
makeTestUser idlepl
SESSION_ENV+=(XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland)
startSystemBus
asUserSession "$WORK/upower.log" /usr/libexec/upowerd
startBus
# In headless sway, whose output shows KWin's lock screen too (KWin's own
# screenshots answer nothing while it is locked).
startKwin 1
# PowerDevil, as Plasma starts it; KDE_DEBUG keeps KCrash from starting it
# again behind the test's back.
asUserSession "$WORK/powerdevil.log" QT_QPA_PLATFORM=wayland KDE_DEBUG=1 "$powerdevil"

busCall() { asUser gdbus call --session "$@" 2>>"$WORK/gdbus.log"; }
policyAgent=(--dest org.kde.Solid.PowerManagement.PolicyAgent --object-path /org/kde/Solid/PowerManagement/PolicyAgent
  --method org.kde.Solid.PowerManagement.PolicyAgent)
agentUp() { busCall "${policyAgent[@]}.ListInhibitions" >/dev/null; }
waitFor 30 agentUp || fail "PowerDevil's policy agent did not come up"
ownerOf() { busCall --dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.GetNameOwner "$1"; }
[ "$(ownerOf org.freedesktop.ScreenSaver)" = "$(ownerOf org.kde.KWin)" ] ||
  fail "org.freedesktop.ScreenSaver is not KWin's: $(ownerOf org.freedesktop.ScreenSaver)"
say "KWin serves org.freedesktop.ScreenSaver, PowerDevil its policy agent"

key() { kwinKey "$1"; }

# The idle time counts from the last input, which may be older than the
# companion (the server's start, on a busy machine well before this line):
# the mark, then an input, so that it counts from after the mark.
mark
key a
startCompanion idle --timeout "$timeout" --grace 3
startsFollowing
companionSaid "serving org.freedesktop.ScreenSaver" && fail "the companion took org.freedesktop.ScreenSaver from KWin"
expectStartAfter "$timeout" 15
waitFor 10 kwinShowsSplash || fail "the splash is not on KWin's screen (last screenshot: $CURRENT)"
endByKey

# The policy agent takes an inhibition some seconds after it is asked
# (PowerDevil's own delay, against players that inhibit for a moment): the
# idle time counts from a key after it is listed.
agentLists() { busCall "${policyAgent[@]}.ListInhibitions" | grep -q "idle-tool"; }
for way in dbus-inhibit pm-inhibit; do
  holdInhibitor "$IDLE_TOOL" "$way"
  waitFor 15 agentLists || fail "PowerDevil's policy agent does not list the inhibition ($way)"
  key a
  expectNoStartFor $((timeout * 2)) "PowerDevil holds an inhibition ($way)"
  releaseInhibitor
  agentEmpty() { ! agentLists; }
  waitFor 10 agentEmpty || fail "PowerDevil's policy agent keeps the inhibition ($way) after its holder went"
  waitFor 5 saverRunning || fail "no saver once PowerDevil let the inhibition ($way) go"
  say "the saver started once PowerDevil let the inhibition ($way) go"
  endByKey
done

# The session locked while the saver runs: KWin's lock screen comes, the
# saver goes, and the lock waits for nothing.
waitFor $((timeout + 5)) saverRunning || fail "no saver to lock over"
saver=$(firstSaver)
busCall --dest org.freedesktop.ScreenSaver --object-path /ScreenSaver --method org.freedesktop.ScreenSaver.Lock >/dev/null ||
  fail "KWin did not lock: $(tail -n 3 "$WORK/gdbus.log")"
locked() { busCall --dest org.freedesktop.ScreenSaver --object-path /ScreenSaver \
  --method org.freedesktop.ScreenSaver.GetActive | grep -q true; }
waitFor 5 locked || fail "KWin's lock screen is not active after Lock"
waitFor 5 companionSaid "session locked" || fail "the companion did not see the lock"
saverEnded() { ! alive "$saver"; }
waitFor 5 saverEnded || fail "the saver stayed under KWin's lock screen"
say "locking brought up KWin's lock screen and ended the saver"
# Its greeter's face needs Plasma's QML modules, which this session lacks:
# KWin's lock then stays up without it.
greeter() { ps -o comm= -u "$TEST_UID" | grep -q kscreenlocker_g; }
if waitFor 5 greeter; then
  say "the lock screen's greeter (kscreenlocker_greet) runs"
else
  say "no greeter runs (without Plasma's QML modules): $(grep -i greet "$WORK/kwin.log" | tail -n 1)"
fi
kwinShot || fail "no screenshot of the lock screen"
cp "$CURRENT" "$WORK/lock.png"
looksLikeSplash "$CURRENT" && fail "the saver's picture is on the screen under the lock ($CURRENT)"
say "the screen shows KWin's lock, not the saver"
expectNoStartFor $((timeout * 2)) "the session is locked"

expectQuietEnd
say "passed"
