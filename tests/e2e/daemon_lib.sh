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
saverPids() { exePids "$SAVER_EXE"; }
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
  awk -v n="$n" 'BEGIN { if (n ~ /^[0-9.e+]+$/) printf "%d\n", n; else print -1 }'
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
# those files shown in /usr/bin, /usr/libexec/xscreensaver and
# /usr/share/applications/screensavers beside the system's (read-only
# overlays), as the package puts them.
installIntoSystemFolders() {
  local buildDir=$1 d
  inOwnNamespace || skip "placing the saver in the system's folders needs root (a mount namespace of the test's own)"
  DESTDIR="$WORK/dest" cmake --install "$buildDir" --prefix /usr >"$WORK/install.log" 2>&1 ||
    fail "cmake --install did not succeed"
  [ -x "$WORK/dest/usr/bin/voltwing" ] || skip "voltwing not built (this build has no saver target)"
  for d in usr/bin usr/libexec/xscreensaver usr/share/applications/screensavers; do
    mkdir -p "$WORK/dest/$d"
    if [ -d "/$d" ]; then
      mount -t overlay "vw-$TEST_NAME" -o "lowerdir=$WORK/dest/$d:/$d" "/$d" || fail "could not show $d in /$d"
    else
      fail "/$d does not exist"
    fi
  done
  SAVER_EXE=/usr/bin/voltwing
}
