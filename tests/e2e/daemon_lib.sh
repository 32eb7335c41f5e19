# Screen-saver daemons (sourced by lib.sh), for the package's install test,
# xscreensaver, mate-screensaver, xsecurelock and swayidle: the saver's
# processes found by their executable, and the splash compared pixel for
# pixel with the recorder's. A daemon runs in a session of its own
# (trackSession) as the test's user (makeTestUser), with the saver's copy
# (userCopy) in SAVER_EXE.
SAVER_EXE=""

# Live processes running the given executable (a zombie has no exe link),
# and only the test's own: in its own PID namespace every one; elsewhere
# those of its user, or without one (not root), those in the sessions it
# started. Other tests may run the same program.
exePids() {
  local want=$1 d exe uid sid s
  [ -n "$want" ] || return 0
  uid=""
  if ! inOwnNamespace && [ -n "$TEST_USER" ]; then uid=$TEST_UID; fi
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    [ "$exe" = "$want" ] || continue
    if inOwnNamespace; then
      :
    elif [ -n "$uid" ]; then
      [ "$(stat -c %u "$d" 2>/dev/null)" = "$uid" ] || continue
    else
      sid=$(ps -o sid= -p "${d#/proc/}" 2>/dev/null | tr -d ' ')
      local mine=0
      for s in "${E2E_SESSIONS[@]}"; do [ "$s" = "$sid" ] && mine=1; done
      [ "$mine" = 1 ] || continue
    fi
    echo "${d#/proc/}"
  done
  return 0
}
# When the saver is a known process's child (SAVER_PARENT), looking there is
# quick (a scan of every process takes seconds on a busy machine).
saverPids() {
  local p
  if [ -z "${SAVER_PARENT:-}" ]; then
    exePids "$SAVER_EXE"
    return 0
  fi
  for p in $(ps -o pid= --ppid "$SAVER_PARENT" 2>/dev/null); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$SAVER_EXE" ] && echo "$p"
  done
  return 0
}
saverRunning() { [ -n "$(saverPids)" ]; }
saverGone() { ! saverRunning; }
# A saver process that has started (its environment readable): FOUND_SAVER.
saverStarted() {
  local p
  for p in $(saverPids); do
    [ -n "$(head -c 1 "/proc/$p/environ" 2>/dev/null | tr -d '\0')" ] || continue
    FOUND_SAVER=$p
    return 0
  done
  return 1
}

# The splash does not depend on the time of day: the screen must show exactly
# the recorder's picture of it.
expectSplash() {
  "$1" --seconds 2 --snapshot "1=$WORK/splash-expected.png" </dev/null >/dev/null ||
    fail "voltwing-record could not make the expected splash"
}

SHOT=0
screenshot() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.png"
  import -window root "$CURRENT" 2>>"$WORK/import.log"
}
# The number of pixels that differ between two pictures of the same size
# (by more than PIXEL_FUZZ, when a test sets it).
pixelsDiffering() {
  local n
  n=$(compare -metric AE ${PIXEL_FUZZ:+-fuzz "$PIXEL_FUZZ"} "$1" "$2" null: 2>&1 >/dev/null) || true
  # The count comes first; ImageMagick 7 adds the normalized figure after it, "0 (0)".
  awk -v n="$n" 'BEGIN { split(n, w, " "); if (w[1] ~ /^[0-9.e+]+$/) printf "%d\n", w[1]; else print -1 }'
}
showsSplash() {
  screenshot || return 1
  [ "$(pixelsDiffering "$CURRENT" "$WORK/splash-expected.png")" -eq 0 ]
}

# The environment of a saver process, one variable a line.
processEnv() {
  [ -n "$1" ] || fail "processEnv: no process given"
  tr '\0' '\n' <"/proc/$1/environ"
}

# In the namespace: the build installed with prefix /usr into $WORK/dest, and
# those files shown in /usr/bin, /usr/lib (the modules), /usr/libexec/xscreensaver and
# /usr/share/applications/screensavers beside the system's (read-only
# overlays), as the package puts them.
installIntoSystemFolders() {
  local buildDir=$1 d
  inOwnNamespace || skip "placing the saver in the system's folders needs root (a mount namespace of the test's own)"
  DESTDIR="$WORK/dest" cmake --install "$buildDir" --prefix /usr >"$WORK/install.log" 2>&1 ||
    fail "cmake --install did not succeed"
  [ -x "$WORK/dest/usr/bin/voltwing" ] || skip "voltwing not built (this build has no saver target)"
  # usr/lib for the saver's modules (its display systems and its sound).
  for d in usr/bin usr/lib usr/libexec/xscreensaver usr/share/applications/screensavers; do
    mkdir -p "$WORK/dest/$d"
    if [ -d "/$d" ]; then
      mount -t overlay "vw-$TEST_NAME" -o "lowerdir=$WORK/dest/$d:/$d" "/$d" || fail "could not show $d in /$d"
    else
      fail "/$d does not exist"
    fi
  done
  SAVER_EXE=/usr/bin/voltwing
}

# startDaemonSession SCRIPT [WORD...]: a daemon in a session bus of its own
# (dbus-run-session, listening in RUNTIME) and in a session of its own that
# the end ends; DAEMON_ENV is the prefix that runs a command as the test's
# user in the daemon's environment (userCommand's USER_CMD and more), SCRIPT
# what the session runs (as `sh -c`, the words in "$@"). Sets DAEMON_PID and
# BUS, the bus address, for the commands that talk to the daemon
# (asDaemonUser).
startDaemonSession() {
  local script=$1
  shift
  sessionBusConfig "$WORK/bus.conf"
  # The bus's address goes to a file, for the commands that follow.
  setsid "${DAEMON_ENV[@]}" dbus-run-session --config-file="$WORK/bus.conf" -- sh -c \
    'echo "$DBUS_SESSION_BUS_ADDRESS" >"$HOME/bus"; '"$script" sh "$@" >"$WORK/daemon.log" 2>&1 &
  DAEMON_PID=$!
  trackSession "$DAEMON_PID"
  busKnown() { [ -s "$HOME_DIR/bus" ]; }
  waitFor 10 busKnown || fail "dbus-run-session gave no bus"
  BUS=$(cat "$HOME_DIR/bus")
}
asDaemonUser() { "${DAEMON_ENV[@]}" "DBUS_SESSION_BUS_ADDRESS=$BUS" "$@"; }

# Once the daemon was told to blank the screen: the saver runs in the window
# the daemon gave it, and that window shows the splash. Sets SAVER_WINDOW.
expectSaverInItsWindow() {
  waitFor 10 saverStarted || fail "the daemon did not start voltwing (see the theme lines of its log)"
  SAVER_WINDOW=$(processEnv "$FOUND_SAVER" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
  [ -n "$SAVER_WINDOW" ] || fail "voltwing runs without XSCREENSAVER_WINDOW"
  xwininfo -id "$SAVER_WINDOW" >"$WORK/window.log" 2>&1 ||
    fail "the window voltwing was given ($SAVER_WINDOW) does not exist"
  waitFor 10 showsSplash || fail "the splash did not appear (last screenshot: $CURRENT)"
}

# expectSaverGoneDaemonStays WHAT: after WHAT, no saver is left in the
# daemon's session, and the daemon itself is still there.
expectSaverGoneDaemonStays() {
  waitFor 5 saverGone || fail "voltwing is still running after $1 (pid $(saverPids | tr '\n' ' '))"
  [ -z "$(ps -o pid= -s "$DAEMON_PID" | while read -r p; do [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$SAVER_EXE" ] && echo "$p"; done)" ] ||
    fail "a saver process is left in the daemon's session"
  alive "$DAEMON_PID" || fail "the daemon ended too"
}
