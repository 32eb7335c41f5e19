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
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need gnome-shell gnome-session gnome-session-inhibit gnome-screenshot gsettings gdbus dbus-daemon compare
# Longer than the saver takes to end on a key typed during its splash, so
# that the key's end comes before the next idle.
delay=12

expectSplash "$RECORDER"
makeTestUser idlegn
mkdir -p "$HOME_DIR/.config/gnome-session/sessions" "$HOME_DIR/.local/share/applications"
# gnome-session's ICE listener needs the shared folder, as on any desktop.
[ -d /tmp/.ICE-unix ] || { mkdir -p /tmp/.ICE-unix && chmod 1777 /tmp/.ICE-unix; }

cat >"$HOME_DIR/.config/gnome-session/sessions/vwtest.session" <<CONF
[GNOME Session]
Name=Voltwing test
RequiredComponents=vw-shell;
CONF
cat >"$HOME_DIR/.local/share/applications/vw-shell.desktop" <<CONF
[Desktop Entry]
Type=Application
Name=GNOME Shell, headless
Exec=gnome-shell --headless --wayland --no-x11 --virtual-monitor 640x480
X-GNOME-Autostart-Phase=DisplayServer
X-GNOME-Provides=panel;windowmanager;
X-GNOME-Autostart-Notify=true
X-GNOME-AutoRestart=false
CONF
ownedByUser "$HOME_DIR"

startSystemBus
SESSION_ENV+=(XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME)
startBus
asUser gsettings set org.gnome.desktop.session idle-delay "$delay"
asUser gsettings set org.gnome.desktop.screensaver lock-enabled false
# GNOME 43 starts the session itself when told to; 48 has no such flag and
# does so by itself where systemd does not run the session.
builtin=()
gnome-session --help 2>&1 | grep -q -- --builtin && builtin=(--builtin)
asUserSession "$WORK/session.log" gnome-session "${builtin[@]}" --session=vwtest --disable-acceleration-check
busCall() { asUser gdbus call --session "$@" 2>/dev/null; }
presenceUp() { busCall --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager/Presence \
  --method org.freedesktop.DBus.Properties.Get org.gnome.SessionManager.Presence status >/dev/null; }
shellUp() { busCall --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.freedesktop.DBus.Peer.Ping >/dev/null; }
waitFor 30 presenceUp || fail "gnome-session did not come up"
waitFor 30 shellUp || fail "gnome-shell did not come up"
remoteDesktopUp() { busCall --dest org.gnome.Mutter.RemoteDesktop --object-path /org/gnome/Mutter/RemoteDesktop \
  --method org.freedesktop.DBus.Peer.Ping >/dev/null; }
waitFor 30 remoteDesktopUp || fail "mutter offers no remote desktop (org.gnome.Mutter.RemoteDesktop) for keys"
wl=$(cd "$RUNTIME" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1)
[ -n "$wl" ] || fail "gnome-shell made no Wayland socket"
SESSION_WAYLAND=$wl
say "$(gnome-shell --version) under gnome-session $(gnome-session --version | awk '{print $2}')"

# Keys through one remote-desktop session, kept open on a pipe. The seat
# gets its keyboard with the first key, and the shell starts in the
# Overview: a throw-away key, then Escape.
mkfifo "$WORK/keys"
chmod 666 "$WORK/keys"
userCommand
setsid "${USER_CMD[@]}" "$IDLE_TOOL" gnome-keys <"$WORK/keys" >"$WORK/keys.out" 2>"$WORK/keys.log" &
trackSession "$!"
exec 3>"$WORK/keys"
keysReady() { grep -qs held "$WORK/keys.out"; }
waitFor 10 keysReady || fail "no remote-desktop session for keys: $(cat "$WORK/keys.log")"
key() {
  local before
  before=$(grep -c sent "$WORK/keys.out" || true)
  echo "$1" >&3
  keySent() { [ "$(grep -c sent "$WORK/keys.out" || true)" -gt "$before" ]; }
  waitFor 5 keySent || fail "the key $1 was not sent: $(cat "$WORK/keys.log")"
  mark
}
overviewShown() { busCall --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.freedesktop.DBus.Properties.Get \
  org.gnome.Shell OverviewActive | grep -q true; }
key a
for _ in 1 2 3 4 5; do
  sleep 1
  overviewShown || break
  key Escape
done
overviewShown && fail "the shell stays in its Overview"

# The saver's picture as the shell shows it, dimmed by the fade that GNOME
# starts when the session goes idle: the same picture by correlation.
showsSplashDimmed() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.png"
  rm -f "$HOME_DIR/shot.png"
  asUser GDK_BACKEND=wayland gnome-screenshot -f "$HOME_DIR/shot.png" >>"$WORK/screenshot.log" 2>&1 || return 1
  cp "$HOME_DIR/shot.png" "$CURRENT" || return 1
  looksLikeSplash "$CURRENT"
}

# The idle time counts from the last key.
startCompanion idle
startsFollowing
companionSaid "GNOME's session presence" || fail "the companion does not follow GNOME's presence: $(cat "$COMPANION_LOG")"
expectStartAfter "$delay" 30
waitFor 6 showsSplashDimmed || fail "the splash is not on the screen (last screenshot: $CURRENT)"

first=$(firstSaver)
key a
expectEndedByKey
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
  key a
  expectEndedByKey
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
