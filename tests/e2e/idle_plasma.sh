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
need kwin_wayland dbus-daemon gdbus compare
powerdevil=$(ls /usr/lib/*/libexec/org_kde_powerdevil 2>/dev/null | head -n 1)
[ -n "$powerdevil" ] || skip "PowerDevil (powerdevil) is not installed"
[ -x /usr/libexec/upowerd ] || skip "upowerd (upower) is not installed"
timeout=7

expectSplash "$RECORDER"
makeTestUser idlepl
cp "$(command -v kwin_wayland)" "$HOME_DIR/kwin_wayland"
ownedByUser "$HOME_DIR"
SESSION_ENV+=(XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland)
startSystemBus
asUserSession "$WORK/upower.log" /usr/libexec/upowerd
startBus
asUserSession "$WORK/kwin.log" KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
  "$HOME_DIR/kwin_wayland" --virtual --width 640 --height 480 --socket wayland-vw
waitFor 20 test -S "$RUNTIME/wayland-vw" || fail "kwin_wayland did not come up"
SESSION_WAYLAND=wayland-vw
say "$("$HOME_DIR/kwin_wayland" --version 2>/dev/null || echo kwin_wayland)"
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

key() { asUser "$IDLE_TOOL" kwin-key "$1" >/dev/null || fail "KWin's fake input took no key"; }
showsSplashOnScreen() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.ppm"
  asUser "$IDLE_TOOL" kwin-shot "$HOME_DIR/shot.ppm" 2>>"$WORK/shot.log" || return 1
  cp "$HOME_DIR/shot.ppm" "$CURRENT" && looksLikeSplash "$CURRENT"
}

mark
startCompanion idle --timeout "$timeout" --grace 3
startsFollowing
companionSaid "serving org.freedesktop.ScreenSaver" && fail "the companion took org.freedesktop.ScreenSaver from KWin"
expectStartAfter "$timeout" 15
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
greeter() { ps -o comm= -u "$TEST_UID" | grep -q kscreenlocker_g; }
waitFor 10 greeter || fail "KWin started no lock screen (kscreenlocker_greet)"
say "locking brought up KWin's lock screen (kscreenlocker_greet) and ended the saver"
if asUser timeout 15 "$IDLE_TOOL" kwin-shot "$HOME_DIR/lock.ppm" 2>>"$WORK/shot.log"; then
  cp "$HOME_DIR/lock.ppm" "$WORK/lock.ppm"
  looksLikeSplash "$WORK/lock.ppm" && fail "the saver's picture is on the screen under the lock"
  say "the screen under the lock does not show the saver"
else
  say "KWin gives no screenshot while locked (ScreenShot2: $(tail -n 1 "$WORK/shot.log" || echo no answer))"
fi
expectNoStartFor $((timeout * 2)) "the session is locked"

kill -TERM "$COMPANION_PID"
companionGone() { ! alive "$COMPANION_PID"; }
waitFor 10 companionGone || fail "the companion did not end on SIGTERM"
left=$(ps -o pid=,comm= --sid "$COMPANION_PID" 2>/dev/null | grep -v '<defunct>' || true)
[ -z "$left" ] || fail "left behind in the companion's session: $left"
say "ending the companion left nothing"
say "passed"
