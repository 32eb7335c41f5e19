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
# machine). Xfce's screen saver reads the same entry (OnlyShowIn names XFCE
# too) the same way; Debian 12 does not ship it.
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
daemonEnv=("${USER_CMD[@]}" GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=MATE)
sessionBusConfig "$WORK/bus.conf"
# The bus's address goes to a file, for the commands that follow.
setsid "${daemonEnv[@]}" dbus-run-session --config-file="$WORK/bus.conf" -- sh -c \
  'echo "$DBUS_SESSION_BUS_ADDRESS" >"$HOME/bus"; exec mate-screensaver --no-daemon --debug' \
  >"$WORK/daemon.log" 2>&1 &
daemonPid=$!
trackSession "$daemonPid"
busKnown() { [ -s "$HOME_DIR/bus" ]; }
waitFor 10 busKnown || fail "dbus-run-session gave no bus"
bus=$(cat "$HOME_DIR/bus")
command_() { "${daemonEnv[@]}" "DBUS_SESSION_BUS_ADDRESS=$bus" mate-screensaver-command "$@"; }
# Whether the daemon reports itself active or inactive ("The screensaver is ...").
state() { command_ --query 2>/dev/null | sed -n 's/^The screensaver is \(active\|inactive\)$/\1/p'; }
daemonAnswers() { [ "$(state)" = inactive ]; }
waitFor 10 daemonAnswers || fail "the daemon did not come up"

command_ --activate >>"$WORK/command.log" 2>&1 || fail "mate-screensaver-command --activate failed"
waitFor 10 saverStarted || fail "the daemon did not start voltwing (see the theme lines of its log)"
pid=$FOUND_SAVER
window=$(processEnv "$pid" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ -n "$window" ] || fail "voltwing runs without XSCREENSAVER_WINDOW"
xwininfo -id "$window" >"$WORK/window.log" 2>&1 || fail "the window voltwing was given ($window) does not exist"
waitFor 10 showsSplash || fail "the splash did not appear (last screenshot: $CURRENT)"
say "the daemon started voltwing in its window $window; the splash is on the screen"
[ "$(state)" = active ] || fail "the daemon does not report itself active"

command_ --deactivate >>"$WORK/command.log" 2>&1 || fail "mate-screensaver-command --deactivate failed"
waitFor 5 saverGone || fail "voltwing is still running after --deactivate (pid $(saverPids | tr '\n' ' '))"
[ -z "$(ps -o pid= -s "$daemonPid" | while read -r p; do [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$SAVER_EXE" ] && echo "$p"; done)" ] ||
  fail "a saver process is left in the daemon's session"
alive "$daemonPid" || fail "the daemon ended too"
[ "$(state)" = inactive ] || fail "the daemon does not report itself inactive"
say "passed: activated (saver in the daemon's window, splash), deactivated (no process left)"
