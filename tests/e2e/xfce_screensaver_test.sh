#!/usr/bin/env bash
# The saver under Xfce's real screen saver in a private Xvfb: the daemon, on a
# session bus of its own (dbus-run-session, which starts xfconfd when asked),
# is set through xfconf with the README's xfconf-query commands to the single
# theme "screensavers-voltwing" (the desktop entry in
# /usr/share/applications/screensavers). On `xfce4-screensaver-command
# --activate` it starts the saver in its window and the splash appears; a key
# ends the saver, and so, once it is activated again, does `--deactivate`.
#
# Like MATE's, Xfce's screen saver takes a theme's program only from its own
# folders and /usr/libexec/xscreensaver: the build's install is shown in the
# system's folders inside a mount namespace of its own.
#
# usage: xfce_screensaver_test.sh BUILD_DIR RECORDER
# Exit status 0 on success, 1 on failure, 77 when xfce4-screensaver is not
# installed (Debian 12 has none) or not run as root.
TEST_NAME=xfce_screensaver
source "$(dirname "$0")/lib.sh"

usage="usage: xfce_screensaver_test.sh BUILD_DIR RECORDER"
buildDir=$(cd "${1:?$usage}" && pwd)
recorder=${2:?$usage}
need xfce4-screensaver xfce4-screensaver-command xfconf-query dbus-run-session
require Xvfb import compare xdotool
installIntoSystemFolders "$buildDir"
expectSplash "$recorder"
makeTestUser xfce
startX 640x480

SESSION_X=$DISPLAY SDL_AUDIODRIVER=dummy userCommand
DAEMON_ENV=("${USER_CMD[@]}" XDG_CURRENT_DESKTOP=XFCE)
# The settings before the daemon reads them: the one theme (the README's two
# commands), no lock (a key would ask for a password), no idle activation
# (only the test blanks the screen).
startDaemonSession '
  set -e
  xfconf-query -c xfce4-screensaver -p /saver/mode -n -t int -s 2
  xfconf-query -c xfce4-screensaver -p /saver/themes/list -n -a -t string -s screensavers-voltwing
  xfconf-query -c xfce4-screensaver -p /lock/enabled -n -t bool -s false
  xfconf-query -c xfce4-screensaver -p /saver/idle-activation/enabled -n -t bool -s false
  exec xfce4-screensaver --debug'
command_() { asDaemonUser xfce4-screensaver-command "$@"; }
# Whether the daemon reports itself active or inactive ("The screensaver is ...").
state() { command_ --query 2>/dev/null | sed -n 's/^The screensaver is \(active\|inactive\)$/\1/p'; }
daemonAnswers() { [ "$(state)" = inactive ]; }
waitFor 10 daemonAnswers || fail "the daemon did not come up"
[ "$(asDaemonUser xfconf-query -c xfce4-screensaver -p /saver/themes/list)" = "$(printf 'Value is an array with 1 items:\n\nscreensavers-voltwing')" ] ||
  fail "xfconf does not hold the theme: $(asDaemonUser xfconf-query -c xfce4-screensaver -p /saver/themes/list 2>&1)"

command_ --activate >>"$WORK/command.log" 2>&1 || fail "xfce4-screensaver-command --activate failed"
expectSaverInItsWindow
say "the daemon started voltwing in its window $SAVER_WINDOW; the splash is on the screen"
[ "$(state)" = active ] || fail "the daemon does not report itself active"
# A key, as a person would press one: the daemon ends the saver.
xdotool key a || fail "xdotool could not press a key"
expectSaverGoneDaemonStays "a key"
daemonInactive() { [ "$(state)" = inactive ]; }
waitFor 5 daemonInactive || fail "the daemon does not report itself inactive after a key"
say "a key ended the saver"

command_ --activate >>"$WORK/command.log" 2>&1 || fail "xfce4-screensaver-command --activate failed"
expectSaverInItsWindow
command_ --deactivate >>"$WORK/command.log" 2>&1 || fail "xfce4-screensaver-command --deactivate failed"
expectSaverGoneDaemonStays --deactivate
[ "$(state)" = inactive ] || fail "the daemon does not report itself inactive"
say "passed: picked through xfconf, the splash in the daemon's window, ended by a key and by --deactivate"
