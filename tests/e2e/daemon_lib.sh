# Shared by the tests that run the saver under a real screen-saver daemon
# (the package's install test, mate-screensaver, xsecurelock, swayidle): a
# scratch folder, an unprivileged user of the test's own when run as root
# (the daemons refuse root), a private Xvfb, polling with a deadline, the
# saver's processes found by their executable, and the splash compared pixel
# for pixel with the recorder's.
#
# Usage: TEST_NAME=name; source daemon_lib.sh. Then, in this order as needed:
# makeWork, makeUser NAME, startXvfb, expectSplash RECORDER.
# The EXIT trap ends every session in SESSIONS, every process in PIDS and the
# saver, removes the user and the scratch folder; a failure keeps the
# screenshots and logs in $KEEP_DIR when that is set.
set -euo pipefail

WORK=""
XVFB_PID=""
SESSIONS=()
PIDS=()
SAVER_EXE=""
TEST_USER=""
CREATED_USER=0
RUN_AS=()
KEEP_DIR=${KEEP_DIR:-}
CLEANUP_HOOKS=()

say() { echo "${TEST_NAME}: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}
skip() {
  say "skipped: $*"
  exit 77
}

# Live processes running the given executable (a zombie has no exe link),
# and only the test's own: those of its user, or without one (not root),
# those in the sessions it started. Other tests may run the same program.
exePids() {
  local want=$1 d exe uid sid s
  [ -n "$want" ] || return 0
  uid=""
  if [ -n "$TEST_USER" ]; then uid=$(id -u "$TEST_USER" 2>/dev/null) || return 0; fi
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    [ "$exe" = "$want" ] || continue
    if [ -n "$uid" ]; then
      [ "$(stat -c %u "$d" 2>/dev/null)" = "$uid" ] || continue
    else
      sid=$(ps -o sid= -p "${d#/proc/}" 2>/dev/null | tr -d ' ')
      local mine=0
      for s in "${SESSIONS[@]}"; do [ "$s" = "$sid" ] && mine=1; done
      [ "$mine" = 1 ] || continue
    fi
    echo "${d#/proc/}"
  done
  return 0
}
saverPids() { exePids "$SAVER_EXE"; }
saverRunning() { [ -n "$(saverPids)" ]; }
saverGone() { ! saverRunning; }

alive() { ps -o stat= -p "$1" 2>/dev/null | grep -q -v '^Z'; }
sessionAlive() { ps -o stat= --sid "$1" 2>/dev/null | grep -q -v '^Z'; }

# Polls a command every 0.2 s for up to $1 seconds.
waitFor() {
  local seconds=$1
  shift
  local tries=$((seconds * 5))
  while [ "$tries" -gt 0 ]; do
    if "$@"; then return 0; fi
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}

daemonCleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  local hook s pid
  for hook in "${CLEANUP_HOOKS[@]}"; do "$hook"; done
  # A daemon and whatever it started share the session it was started in.
  for s in "${SESSIONS[@]}"; do kill -TERM -- "-$s" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $(saverPids); do kill -TERM "$pid" 2>/dev/null; done
  for _ in $(seq 30); do
    local busy=0
    for s in "${SESSIONS[@]}"; do sessionAlive "$s" && busy=1; done
    saverRunning && busy=1
    [ "$busy" = 0 ] && break
    sleep 0.1
  done
  for s in "${SESSIONS[@]}"; do kill -KILL -- "-$s" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in $(saverPids); do kill -KILL "$pid" 2>/dev/null; done
  if [ -n "$XVFB_PID" ]; then kill -TERM "$XVFB_PID" 2>/dev/null; fi
  wait 2>/dev/null
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -n "$WORK" ]; then
    local f
    for f in "$WORK"/*.log; do
      [ -s "$f" ] || continue
      say "$(basename "$f"), last lines:"
      tail -n 30 "$f" >&2
    done
    if [ -n "$KEEP_DIR" ]; then
      rm -rf "$KEEP_DIR" && mkdir -p "$KEEP_DIR" && cp "$WORK"/*.png "$WORK"/*.log "$KEEP_DIR"/ 2>/dev/null
      say "screenshots and logs kept in $KEEP_DIR"
    fi
  fi
  if [ "$CREATED_USER" = 1 ]; then
    # Whatever still runs as the user would keep userdel from working.
    for pid in $(ps -o pid= -u "$TEST_USER" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    sleep 0.2
    userdel "$TEST_USER" 2>/dev/null || say "could not remove the user $TEST_USER"
  fi
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
  exit "$status"
}
trap daemonCleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

makeWork() {
  WORK=$(mktemp -d "/tmp/vw-${TEST_NAME}.XXXXXX")
  chmod 755 "$WORK"
  HOME_DIR="$WORK/home"
  mkdir "$HOME_DIR"
}

# As root, a system user of the test's own (named NAME, with the number UID
# when given, removed at the end)
# runs the daemon; otherwise the daemon runs as the caller. RUN_AS is the
# prefix of every command run as that user; HOME_DIR is their home.
makeUser() {
  local name=$1 uid=${2:-}
  RUN_AS=()
  if [ "$(id -u)" -ne 0 ]; then return 0; fi
  TEST_USER=$name
  if id -u "$TEST_USER" >/dev/null 2>&1; then
    fail "the user $TEST_USER exists already (left by an earlier run?)"
  fi
  useradd --system --user-group --no-create-home --home-dir "$HOME_DIR" \
    --shell /usr/sbin/nologin ${uid:+--uid "$uid"} "$TEST_USER" || fail "could not create the user $TEST_USER"
  CREATED_USER=1
  chown "$TEST_USER:" "$HOME_DIR"
  RUN_AS=(runuser -u "$TEST_USER" --)
}

# A private X server, 640x480 so the screen compares one to one with the
# recorder's pictures (the X authority is off, so the test's user may connect).
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
startXvfb() { xvfb_start "$WORK" 640x480 || fail "Xvfb did not start"; }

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
pixelsDiffering() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1 >/dev/null) || true
  # The count comes first; ImageMagick 7 adds the normalized figure after it, "0 (0)".
  awk -v n="$n" 'BEGIN { split(n, w, " "); if (w[1] ~ /^[0-9.e+]+$/) printf "%d\n", w[1]; else print -1 }'
}
showsSplash() {
  screenshot || return 1
  [ "$(pixelsDiffering "$CURRENT" "$WORK/splash-expected.png")" -eq 0 ]
}

# The environment of a saver process, one variable a line.
processEnv() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null; }

# Runs this script again in a mount namespace of its own (as root), where the
# saver can be put into the system's folders for one test without reaching the
# machine. Call first thing, with the script's arguments.
inOwnMountNamespace() {
  if [ "${VOLTWING_OWN_NAMESPACE:-}" = 1 ]; then return 0; fi
  [ "$(id -u)" -eq 0 ] || skip "placing the saver in the system's folders needs root"
  unshare --mount --propagation private true 2>/dev/null ||
    fail "no mount namespace here (unshare --mount failed), so the saver cannot be placed in the system's folders"
  VOLTWING_OWN_NAMESPACE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
}

# In the namespace: the build installed with prefix /usr into $WORK/dest, and
# those files shown in /usr/bin, /usr/libexec/xscreensaver and
# /usr/share/applications/screensavers beside the system's (read-only
# overlays), as the package puts them.
installIntoSystemFolders() {
  local buildDir=$1 d
  [ "${VOLTWING_OWN_NAMESPACE:-}" = 1 ] || fail "installIntoSystemFolders outside a namespace of its own"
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

# A daemon as the test's user in a session bus of its own (dbus-run-session),
# in a session of its own that the cleanup ends; DAEMON_ENV is its
# environment, the rest what the session runs (as `sh -c`, its words in
# "$@"). Sets DAEMON_PID and BUS, the bus address, for the commands that
# talk to the daemon (asDaemonUser).
startDaemonSession() {
  local script=$1
  shift
  # The bus's address goes to a file, for the commands that follow.
  setsid "${RUN_AS[@]}" "${DAEMON_ENV[@]}" dbus-run-session -- sh -c \
    'echo "$DBUS_SESSION_BUS_ADDRESS" >"$HOME/bus"; '"$script" sh "$@" >"$WORK/daemon.log" 2>&1 &
  DAEMON_PID=$!
  SESSIONS+=("$DAEMON_PID")
  busKnown() { [ -s "$HOME_DIR/bus" ]; }
  waitFor 10 busKnown || fail "dbus-run-session gave no bus"
  BUS=$(cat "$HOME_DIR/bus")
}
asDaemonUser() { "${RUN_AS[@]}" "${DAEMON_ENV[@]}" "DBUS_SESSION_BUS_ADDRESS=$BUS" "$@"; }

# Once the daemon was told to blank the screen: the saver runs in the window
# the daemon gave it, and that window shows the splash. Sets SAVER_WINDOW.
expectSaverInItsWindow() {
  waitFor 10 saverRunning || fail "the daemon did not start voltwing (see the theme lines of its log)"
  local pid
  pid=$(saverPids | head -n 1)
  SAVER_WINDOW=$(processEnv "$pid" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
  [ -n "$SAVER_WINDOW" ] || fail "voltwing runs without XSCREENSAVER_WINDOW"
  xwininfo -id "$SAVER_WINDOW" >"$WORK/window.log" 2>&1 ||
    fail "the window voltwing was given ($SAVER_WINDOW) does not exist"
  waitFor 10 showsSplash || fail "the splash did not appear (last screenshot: $CURRENT)"
}

# No saver left in the daemon's session, the daemon itself still there.
expectSaverGoneDaemonStays() {
  waitFor 5 saverGone || fail "voltwing is still running after $1 (pid $(saverPids | tr '\n' ' '))"
  [ -z "$(ps -o pid= -s "$DAEMON_PID" | while read -r p; do [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$SAVER_EXE" ] && echo "$p"; done)" ] ||
    fail "a saver process is left in the daemon's session"
  alive "$DAEMON_PID" || fail "the daemon ended too"
}
