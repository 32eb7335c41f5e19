#!/usr/bin/env bash
# The saver under MATE's real screen saver in a private Xvfb: the daemon, on a
# session bus of its own (dbus-run-session), set to the single theme
# "screensavers-voltwing" (the desktop entry in
# /usr/share/applications/screensavers), starts the saver in its window on
# `mate-screensaver-command --activate`; the splash appears; `--deactivate`
# ends it with no process left.
#
# mate-screensaver takes a theme's program only from its own folders and
# /usr/libexec/xscreensaver, so the test shows the build's install in the
# system's folders inside a mount namespace of its own (nothing reaches the
# machine). Xfce's screen saver, which reads the same entry, has a test of
# its own (xfce_screensaver_test.sh).
#
# usage: mate_screensaver_test.sh BUILD_DIR RECORDER
# Exit status 0 on success, 1 on failure, 77 when mate-screensaver is not
# installed or not run as root.
TEST_NAME=mate_screensaver
source "$(dirname "$0")/lib.sh"

usage="usage: mate_screensaver_test.sh BUILD_DIR RECORDER"
buildDir=$(cd "${1:?$usage}" && pwd)
recorder=${2:?$usage}
need mate-screensaver mate-screensaver-command dbus-run-session
require Xvfb import compare
installIntoSystemFolders "$buildDir"
grep -q '^Exec=/usr/libexec/xscreensaver/voltwing$' /usr/share/applications/screensavers/voltwing.desktop ||
  fail "the installed desktop entry does not start /usr/libexec/xscreensaver/voltwing"
expectSplash "$recorder"
makeTestUser mate
startX 640x480

# The daemon's settings through GLib's key-file backend, in the user's home:
# the one theme, no lock (deactivation would ask for a password), no idle
# activation (only the test's command blanks the screen).
mkdir -p "$HOME_DIR/.config/glib-2.0/settings"
cat >"$HOME_DIR/.config/glib-2.0/settings/keyfile" <<'EOF'
[org/mate/screensaver]
mode='single'
themes=['screensavers-voltwing']
lock-enabled=false
idle-activation-enabled=false
EOF
ownedByUser "$HOME_DIR"

SESSION_X=$DISPLAY SDL_AUDIODRIVER=dummy userCommand
DAEMON_ENV=("${USER_CMD[@]}" GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=MATE)
startDaemonSession 'exec mate-screensaver --no-daemon --debug'
command_() { asDaemonUser mate-screensaver-command "$@"; }
# Whether the daemon reports itself active or inactive ("The screensaver is ...").
state() { command_ --query 2>/dev/null | sed -n 's/^The screensaver is \(active\|inactive\)$/\1/p'; }
daemonAnswers() { [ "$(state)" = inactive ]; }
waitFor 10 daemonAnswers || fail "the daemon did not come up"

command_ --activate >>"$WORK/command.log" 2>&1 || fail "mate-screensaver-command --activate failed"
expectSaverInItsWindow
say "the daemon started voltwing in its window $SAVER_WINDOW; the splash is on the screen"
[ "$(state)" = active ] || fail "the daemon does not report itself active"

command_ --deactivate >>"$WORK/command.log" 2>&1 || fail "mate-screensaver-command --deactivate failed"
expectSaverGoneDaemonStays --deactivate
[ "$(state)" = inactive ] || fail "the daemon does not report itself inactive"
say "passed: activated (saver in the daemon's window, splash), deactivated (no process left)"
