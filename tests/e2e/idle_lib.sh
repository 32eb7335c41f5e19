# The idle companion in real sessions (sourced by lib.sh), for idle_x11,
# idle_sway, idle_gnome and idle_kwin: a private session bus, the companion
# started and ended, and the checks every session makes. The session runs
# as the test's user (makeTestUser), its settings in SESSION_ENV.

# idleTest VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER: the test's programs,
# copies the test's user can run, the saver beside the companion (which
# finds it there, as an installed one does); no sound.
idleTest() {
  local usage="usage: $TEST_NAME.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER"
  [ -x "${1:?$usage}" ] || skip "voltwing-idle is not built"
  IDLE=$(userCopy "$1")
  SAVER_EXE=$(saverCopy "${2:?$usage}")
  IDLE_TOOL=$(userCopy "${3:?$usage}")
  RECORDER=${4:?$usage}
  export SDL_AUDIODRIVER=dummy
}

# A session bus of the test's own, its address added to SESSION_ENV.
startBus() {
  asUserSession "$WORK/bus.log" dbus-daemon --session --nofork --nopidfile "--address=unix:path=$HOME_DIR/bus"
  busUp() { [ -S "$HOME_DIR/bus" ]; }
  waitFor 10 busUp || fail "the session bus did not start"
  SESSION_ENV+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$HOME_DIR/bus")
}

# A private system bus (the desktops' daemons want one; the machine's is not
# theirs to use in a test), its address added to SESSION_ENV.
startSystemBus() {
  cat >"$HOME_DIR/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$HOME_DIR/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  ownedByUser "$HOME_DIR/system-bus.conf"
  asUserSession "$WORK/system-bus.log" dbus-daemon --config-file="$HOME_DIR/system-bus.conf" --nofork --nopidfile
  systemBusUp() { [ -S "$HOME_DIR/system-bus" ]; }
  waitFor 10 systemBusUp || fail "the private system bus did not start"
  SESSION_ENV+=("DBUS_SYSTEM_BUS_ADDRESS=unix:path=$HOME_DIR/system-bus")
}

# The companion in a process session of its own, its messages in NAME.log;
# the saver is its child.
startCompanion() {
  local name=$1
  shift
  asUserSession "$WORK/$name.log" "$IDLE" --verbose "$@"
  COMPANION_PID=$USER_PID
  SAVER_PARENT=$COMPANION_PID
  COMPANION_LOG="$WORK/$name.log"
}
companionSaid() { grep -q -- "$1" "$COMPANION_LOG"; }
startsFollowing() { waitFor 10 companionSaid "following" || fail "the companion follows nothing: $(cat "$COMPANION_LOG")"; }
firstSaver() { saverPids | head -n 1; }

# The saver comes on its own after the idle time (from MARK, in seconds).
expectStartAfter() {
  local least=$1 most=$2 started elapsed
  waitFor "$most" saverRunning || fail "no saver within $most s of idle (companion: $(tail -n 5 "$COMPANION_LOG"))"
  started=$(date +%s%N)
  elapsed=$(((started - MARK) / 1000000))
  # The mark follows the last input by up to a poll of the test (0.2 s).
  [ "$elapsed" -ge $((least * 1000 - 300)) ] || fail "the saver started after $elapsed ms, before the idle time of $least s"
  say "the saver started $elapsed ms after the last input"
}

# FILE shows the splash, perhaps dimmed (GNOME's fade) or with a pointer on
# it: the same picture by normalised correlation.
looksLikeSplash() {
  local ncc
  # Without the alpha channel, which some screenshots carry (all opaque, it
  # would correlate with nothing).
  convert "$1" -alpha off "$1.rgb.png" || return 1
  ncc=$(compare -metric NCC "$1.rgb.png" "$WORK/splash-expected.png" null: 2>&1 >/dev/null) || true
  say "$(basename "$1"): correlation with the splash $ncc"
  awk -v n="$ncc" 'BEGIN { exit !(n ~ /^[0-9.]+$/ && n >= 0.9) }'
}

# A key (the command given, e.g. `key a`) reaches the saver: it ends by
# itself, with status 0, at its next key check (after the splash, up to some
# seconds on). The ends so far are counted before the key, which the saver may
# answer before the command has returned.
expectEndedByKey() {
  local before
  before=$(grep -c "saver ended (status 0)" "$COMPANION_LOG" || true)
  "$@"
  endedAgain() { [ "$(grep -c "saver ended (status 0)" "$COMPANION_LOG" || true)" -gt "$before" ]; }
  waitFor 15 endedAgain || fail "the saver did not end by itself on a key: $(tail -n 3 "$COMPANION_LOG")"
  say "a key ended the saver"
}
# Waits until the saver is past its splash (a tune and six ticks), so that a
# key ends it at its next key check, well within the grace.
keyAfterSplash() {
  local started
  started=$(stat -c %Y "/proc/$(firstSaver)" 2>/dev/null || date +%s)
  while [ $(($(date +%s) - started)) -lt 9 ]; do sleep 0.2; done
}
# The next idle starts a saver again (another process than FIRST).
expectNewSaver() {
  local first=$1
  newSaver() { local p; p=$(firstSaver); [ -n "$p" ] && [ "$p" != "$first" ]; }
  waitFor 15 newSaver || fail "the next idle started no saver"
  say "the next idle started the saver again"
}

# No saver for SECONDS while something holds the session awake.
expectNoStartFor() {
  local seconds=$1 what=$2
  local until=$(($(date +%s) + seconds))
  while [ "$(date +%s)" -lt "$until" ]; do
    saverRunning && fail "the saver started while $what"
    sleep 0.2
  done
  say "no saver for $seconds s while $what"
}

# A tool that holds an inhibitor, as the session's user; INHIBITOR_PID.
holdInhibitor() {
  userCommand
  setsid "${USER_CMD[@]}" "$@" >"$WORK/inhibitor.out" 2>"$WORK/inhibitor.log" &
  INHIBITOR_PID=$!
  trackSession "$INHIBITOR_PID"
  inhibitorHeld() { grep -qs held "$WORK/inhibitor.out"; }
  waitFor 10 inhibitorHeld || fail "the inhibitor did not take hold: $(cat "$WORK/inhibitor.log")"
}
releaseInhibitor() {
  local p
  for p in $(ps -o pid= -s "$INHIBITOR_PID" 2>/dev/null); do kill -TERM "$p" 2>/dev/null; done
  wait "$INHIBITOR_PID" 2>/dev/null || true
}

# Ending the companion while the saver runs ends both, and nothing that it
# started is left in its session.
expectCleanEnd() {
  local saver
  saver=$(firstSaver)
  [ -n "$saver" ] || fail "no saver to end with the companion"
  endCompanion
  savedGone() { ! alive "$saver"; }
  waitFor 5 savedGone || fail "the saver outlived the companion"
  say "ending the companion ended the saver and left nothing"
}
# Ending the companion (no saver up) leaves nothing.
expectQuietEnd() {
  endCompanion
  say "ending the companion left nothing"
}
endCompanion() {
  kill -TERM "$COMPANION_PID"
  companionGone() { ! alive "$COMPANION_PID"; }
  waitFor 10 companionGone || fail "the companion did not end on SIGTERM"
  local left
  left=$(ps -o pid=,comm= --sid "$COMPANION_PID" 2>/dev/null | grep -v '<defunct>' || true)
  [ -z "$left" ] || fail "left behind in the companion's session: $left"
  local status=0
  wait "$COMPANION_PID" 2>/dev/null || status=$?
  [ "$status" = 0 ] || fail "the companion ended with status $status on SIGTERM: $(tail -n 5 "$COMPANION_LOG")"
}

# What a Wayland compositor's session shows once the saver is up, with the
# test's `key` for its keys: a key ends the saver and the next idle starts it
# again; a visible surface's idle inhibitor, then an
# org.freedesktop.ScreenSaver inhibition (served by the companion), each hold
# it back for two idle times (of $1 seconds) and start it once let go.
waylandChecks() {
  local timeout=$1 first
  first=$(firstSaver)
  keyAfterSplash
  expectEndedByKey key a
  expectNewSaver "$first"
  endByKey

  holdInhibitor "$IDLE_TOOL" wl-inhibit
  key a
  expectNoStartFor $((timeout * 2)) "a Wayland idle inhibitor is held"
  releaseInhibitor
  mark
  expectStartAfter 1 $((timeout + 5))
  endByKey

  companionSaid "serving org.freedesktop.ScreenSaver" || fail "the companion does not serve org.freedesktop.ScreenSaver"
  holdInhibitor "$IDLE_TOOL" dbus-inhibit
  key a
  expectNoStartFor $((timeout * 2)) "org.freedesktop.ScreenSaver.Inhibit is held"
  releaseInhibitor
  waitFor 5 saverRunning || fail "no saver once the inhibition was let go"
  say "the saver started once the inhibition went"
}
# A key after the splash ends the running saver, and none follows at once.
endByKey() {
  keyAfterSplash
  expectEndedByKey key a
  waitFor 10 saverGone || fail "the saver started again while the key was being typed"
}

# startKwin NESTED ARG...: the real kwin_wayland (a copy the user can run:
# 5.27's binary carries a file capability that a plain user cannot run
# with) on the socket wayland-vw at 640x480, the companion's session then;
# on its virtual backend, or with NESTED=1 as a window of a headless sway
# (KWin 6 offers its screenshots only where it renders with a GPU; grim
# takes sway's output instead). Its own keys through fake input.
startKwin() {
  KWIN_NESTED=$1
  shift
  need kwin_wayland
  cp "$(command -v kwin_wayland)" "$HOME_DIR/kwin_wayland"
  ownedByUser "$HOME_DIR/kwin_wayland"
  local backend=(--virtual)
  if [ "$KWIN_NESTED" = 1 ]; then
    startSway 1 "output HEADLESS-1 resolution 640x480 position 0 0"
    SWAY_DISPLAY=$SESSION_WAYLAND
    backend=()
  fi
  asUserSession "$WORK/kwin.log" KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    "$HOME_DIR/kwin_wayland" "${backend[@]}" --width 640 --height 480 --socket wayland-vw "$@"
  waitFor 20 test -S "$RUNTIME/wayland-vw" || fail "kwin_wayland did not come up"
  SESSION_WAYLAND=wayland-vw
  say "$("$HOME_DIR/kwin_wayland" --version 2>/dev/null || echo kwin_wayland)$([ "$KWIN_NESTED" = 1 ] && echo ", in headless sway")"
}
kwinMajor() { kwin_wayland --version 2>/dev/null | awk '{ split($2, v, "."); print v[1] + 0 }'; }
# What KWin shows, into the next shot file; CURRENT names it.
kwinShot() {
  SHOT=$((SHOT + 1))
  if [ "$KWIN_NESTED" = 1 ]; then
    CURRENT="$WORK/shot-$SHOT.png"
    asUser "WAYLAND_DISPLAY=$SWAY_DISPLAY" grim -o HEADLESS-1 - >"$CURRENT" 2>>"$WORK/shot.log"
  else
    CURRENT="$WORK/shot-$SHOT.ppm"
    asUser "$IDLE_TOOL" kwin-shot "$HOME_DIR/shot.ppm" 2>>"$WORK/shot.log" && cp "$HOME_DIR/shot.ppm" "$CURRENT"
  fi
}
kwinShowsSplash() { kwinShot && looksLikeSplash "$CURRENT"; }
kwinKey() { asUser "$IDLE_TOOL" kwin-key "$1" >/dev/null || fail "KWin's fake input took no key"; }

# startGnome DELAY LOCK: GNOME's session, headless, as the test's user
# (made first): gnome-session (builtin start-up, a session file of the
# test's own) runs gnome-shell --headless --wayland with one 640x480
# virtual monitor, on a private system bus and session bus, with the
# user's idle-delay of DELAY seconds; LOCK true also offers the shell its
# shield (GDM's version on the system bus) and turns the lock on. Keys
# (key NAME) through Mutter's remote desktop; the shell left out of its
# Overview; gnomeShot takes the screen.
startGnome() {
  local delay=$1 lock=$2
  need gnome-shell gnome-session gnome-screenshot gsettings gdbus dbus-daemon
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
  if [ "$lock" = true ]; then
    # gnome-shell makes its shield only where GDM answers on the system bus
    # (and systemd's seats exist): the version is all it asks of GDM.
    [ -d /run/systemd/seats ] || { mkdir -p /run/systemd/seats && onExit rmdir /run/systemd/seats; }
    userCommand
    setsid "${USER_CMD[@]}" "$IDLE_TOOL" gdm "$(gnome-shell --version | awk '{print $3}')" >"$WORK/gdm.out" 2>"$WORK/gdm.log" &
    trackSession "$!"
    gdmHeld() { grep -qs held "$WORK/gdm.out"; }
    waitFor 10 gdmHeld || fail "GDM's stand-in did not take its name: $(cat "$WORK/gdm.log")"
  fi
  SESSION_ENV+=(XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME)
  startBus
  asUser gsettings set org.gnome.desktop.session idle-delay "$delay"
  asUser gsettings set org.gnome.desktop.screensaver lock-enabled "$lock"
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
  # As long as the shell's other start-up waits: Mutter answers once the
  # shell has finished starting, late on a busy machine.
  waitFor 30 keysReady || fail "no remote-desktop session for keys: $(cat "$WORK/keys.log")"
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
  ! overviewShown || fail "the shell stays in its Overview"
}
# The screen as the shell shows it, into the next shot file (CURRENT).
gnomeShot() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.png"
  rm -f "$HOME_DIR/shot.png"
  asUser GDK_BACKEND=wayland gnome-screenshot -f "$HOME_DIR/shot.png" >>"$WORK/screenshot.log" 2>&1 || return 1
  cp "$HOME_DIR/shot.png" "$CURRENT"
}