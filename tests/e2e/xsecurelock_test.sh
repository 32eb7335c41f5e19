#!/usr/bin/env bash
# The saver under the real xsecurelock in a private Xvfb: locking with
# XSECURELOCK_SAVER naming the saver starts it (through xsecurelock's
# saver_multiplex) in the locker's window, and the splash appears; a key
# brings up the password prompt over it, and the right password, typed as a
# person would (XTEST), unlocks: xsecurelock exits with status 0 and no
# process of the saver or of the lock is left.
#
# usage: xsecurelock_test.sh VOLTWING RECORDER
# Exit status 0 on success, 1 on failure, 77 when xsecurelock is not
# installed or not run as root (the test makes a user whose password it
# knows, to unlock through PAM).
TEST_NAME=xsecurelock
source "$(dirname "$0")/lib.sh"

usage="usage: xsecurelock_test.sh VOLTWING RECORDER"
[ -x "${1:?$usage}" ] || fail "$1 is not executable"
saver=$(saverCopy "$1")
recorder=${2:?$usage}
need xsecurelock
[ "$(id -u)" -eq 0 ] || skip "unlocking needs a user with a password known to the test (run as root)"
require Xvfb xdotool import compare openssl dbus-run-session
SAVER_EXE=$saver

expectSplash "$recorder"
makeTestUser xsl
password="vw-$RANDOM-$RANDOM"
withUserLock usermod -p "$(openssl passwd -6 "$password")" "$TEST_USER" || fail "could not give $TEST_USER a password"
startX 640x480

# A session bus as in a desktop session: without one, SDL inside the saver
# would have D-Bus autolaunch a bus daemon of its own on the display.
SESSION_X=$DISPLAY SDL_AUDIODRIVER=dummy userCommand
sessionBusConfig "$WORK/bus.conf"
setsid "${USER_CMD[@]}" "XSECURELOCK_SAVER=$saver" dbus-run-session --config-file="$WORK/bus.conf" -- \
  sh -c 'xsecurelock; echo "exit $?" >"$HOME/status"' >"$WORK/xsecurelock.log" 2>&1 &
lockPid=$!
trackSession "$lockPid"

waitFor 10 saverStarted || fail "xsecurelock did not start the saver"
pid=$FOUND_SAVER
window=$(processEnv "$pid" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ -n "$window" ] || fail "the saver runs without XSCREENSAVER_WINDOW"
xwininfo -id "$window" >"$WORK/window.log" 2>&1 || fail "the saver's window $window does not exist"
waitFor 10 showsSplash || fail "the splash did not appear (last screenshot: $CURRENT)"
say "xsecurelock started the saver in its window $window; the splash is on the screen"

# Unlocking: the first key only opens the prompt (xsecurelock drops it).
authRunning() { [ -n "$(exePids /usr/libexec/xsecurelock/auth_x11)" ]; }
xdotool key space
waitFor 5 authRunning || fail "no password prompt after a key"
xdotool type --delay 30 "$password"
xdotool key Return
unlocked() { [ -s "$HOME_DIR/status" ]; }
waitFor 10 unlocked || fail "the right password did not unlock"
[ "$(cat "$HOME_DIR/status")" = "exit 0" ] || fail "xsecurelock ended with $(cat "$HOME_DIR/status")"
waitFor 5 saverGone || fail "the saver is still running after the unlock (pid $(saverPids | tr '\n' ' '))"
sessionEnded() { ! sessionAlive "$lockPid"; }
waitFor 5 sessionEnded || fail "processes of the lock are left: $(ps -o pid=,comm= --sid "$lockPid" | tr '\n' ' ')"
say "passed: locked (saver in the locker's window, splash), unlocked with the password (nothing left)"
