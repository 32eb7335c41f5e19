# The one library of the end-to-end tests. Every test starts with
#
#   source "$(dirname "$0")/lib.sh"
#
# and gets: say, fail, skip (status 77, naming what is missing) and need;
# one EXIT trap that runs the test's cleanup hooks (onExit), ends the
# processes the test started (track, trackSession) and removes its scratch
# folder WORK and its temporary user, on failure too, showing the logs then;
# waitFor (a command polled until a deadline); the temporary user
# (makeTestUser) and copies of programs that user can run (userCopy). The
# topics, sourced here: the saver and a private X server (saver_lib.sh,
# xvfb.sh), compositors (wayland_lib.sh), sound servers (sound_lib.sh),
# terminals (term_lib.sh), screen-saver daemons (daemon_lib.sh) and the idle
# companion's sessions (idle_lib.sh).
#
# As root a test runs in a PID namespace of its own: whatever it or its
# servers start, and whatever those leave running, ends with the test and
# with nothing else on the machine. E2E_PRIVATE_X=1 (set before sourcing)
# adds a network namespace and a private /tmp, for the tests whose X server
# must find a display number among the first 33 (Xwayland under wlroots).
set -euo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TEST_NAME=${TEST_NAME:-$(basename "$0" .sh)}

if [ "$(id -u)" -eq 0 ] && [ "${VOLTWING_E2E_NAMESPACE:-}" != 1 ]; then
  e2eNamespaces=(--pid --fork --mount-proc --kill-child=TERM)
  [ "${E2E_PRIVATE_X:-0}" = 1 ] && e2eNamespaces+=(--net)
  if unshare "${e2eNamespaces[@]}" true 2>/dev/null; then
    export VOLTWING_E2E_NAMESPACE=1
    if [ "${E2E_PRIVATE_X:-0}" != 1 ]; then
      exec unshare "${e2eNamespaces[@]}" -- bash "$0" "$@"
    fi
    # A new /tmp, made on /mnt first; the folders under /tmp that hold the
    # script, its arguments and the working folder are bound into it at the
    # same paths (a checkout or a build may lie there).
    exec unshare "${e2eNamespaces[@]}" -- bash -c '
      set -e
      mount -t tmpfs -o mode=1777 vw-private-tmp /mnt
      for path in "$PWD" "$0" "$@"; do
        case $(readlink -f "$path" 2>/dev/null || true) in
          /tmp/*/*) top=$(readlink -f "$path" | cut -d/ -f1-3) ;;
          *) continue ;;
        esac
        [ -d "$top" ] && [ ! -d "/mnt${top#/tmp}" ] || continue
        mkdir -p "/mnt${top#/tmp}" && mount --bind "$top" "/mnt${top#/tmp}"
      done
      # The folder every X server makes (a fresh /tmp lacks it until one has run).
      mkdir -m 1777 /mnt/.X11-unix
      mount --move /mnt /tmp
      exec bash "$0" "$@"' "$0" "$@"
  fi
fi

say() { echo "$TEST_NAME: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}
skip() {
  say "skipped: $*"
  exit 77
}
# Skips the test unless every program named is installed.
need() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || skip "$c is not installed (scripts/install-deps.sh test installs it)"
  done
}
# Fails the test unless every program named is installed (what the test
# packages always bring along with the program the test is about).
require() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || fail "$c is missing (scripts/install-deps.sh test installs it)"
  done
}

# Polls COMMAND... every 0.05 s until it succeeds, for up to SECONDS.
waitFor() {
  local seconds=$1 deadline
  shift
  deadline=$(($(date +%s%N) + $(awk -v s="$seconds" 'BEGIN { printf "%.0f", s * 1e9 }')))
  while :; do
    "$@" && return 0
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# --- the end of a test -----------------------------------------------------------

E2E_HOOKS=()
E2E_PIDS=()
E2E_SESSIONS=()
SAVER_PID=""
TEST_USER=""
TEST_UID=""
RUN_AS=()
SESSION_ENV=()
KEEP_DIR=${KEEP_DIR:-}

# A command (words) to run at the end, before the processes are ended; the
# last one added runs first.
onExit() { E2E_HOOKS+=("$*"); }
# Processes to end at the end (TERM, then KILL).
track() { E2E_PIDS+=("$@"); }
# Sessions (setsid) to end at the end: a daemon and whatever it started.
trackSession() { E2E_SESSIONS+=("$@"); }

inOwnNamespace() { [ "${VOLTWING_E2E_NAMESPACE:-}" = 1 ]; }

# The processes of the test's own PID namespace but this shell and its
# ancestors (a test may run inside another, as the package test does).
namespaceOthers() {
  inOwnNamespace || return 0
  local -A keep=()
  local p=$BASHPID stat d n
  while [ "$p" -gt 0 ] 2>/dev/null; do
    keep[$p]=1
    read -r stat 2>/dev/null <"/proc/$p/stat" || break
    stat=${stat##*) }
    stat=${stat#* }
    p=${stat%% *}
  done
  for d in /proc/[0-9]*; do
    n=${d#/proc/}
    [ -z "${keep[$n]:-}" ] || continue
    read -r stat 2>/dev/null <"$d/stat" || continue
    stat=${stat##*) }
    [ "${stat%% *}" != Z ] && echo "$n"
  done
  return 0
}
# Whether process PID is alive (a zombie is not).
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
sessionAlive() { ps -o stat= --sid "$1" 2>/dev/null | grep -q -v '^Z'; }

endProcesses() {
  local signal p s i busy
  for signal in TERM KILL; do
    for s in "${E2E_SESSIONS[@]}"; do kill "-$signal" -- "-$s" 2>/dev/null; done
    for p in "$SAVER_PID" "${E2E_PIDS[@]}" $(namespaceOthers) $(saverPids); do
      [ -n "$p" ] && kill "-$signal" "$p" 2>/dev/null
    done
    for i in $(seq 40); do
      busy=0
      for s in "${E2E_SESSIONS[@]}"; do sessionAlive "$s" && busy=1; done
      for p in "$SAVER_PID" "${E2E_PIDS[@]}" $(namespaceOthers) $(saverPids); do
        [ -n "$p" ] && alive "$p" && busy=1
      done
      [ "$busy" = 0 ] && break
      sleep 0.05
    done
    [ "$busy" = 0 ] && break
  done
  wait 2>/dev/null
}

showLogs() {
  local f
  for f in "$WORK"/*.err "$WORK"/*.log; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f"), last lines:" >&2
    tail -n 40 "$f" >&2
  done
  if [ -n "$KEEP_DIR" ]; then
    rm -rf "$KEEP_DIR" && mkdir -p "$KEEP_DIR" && cp "$WORK"/*.png "$WORK"/*.log "$KEEP_DIR"/ 2>/dev/null
    say "screenshots and logs kept in $KEEP_DIR"
  fi
}

e2eExit() {
  local status=$? i
  trap - EXIT INT TERM HUP
  set +e
  E2E_STATUS=$status
  for ((i = ${#E2E_HOOKS[@]} - 1; i >= 0; i--)); do eval "${E2E_HOOKS[$i]}"; done
  endProcesses
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || showLogs
  removeTestUser
  rm -rf "$WORK"
  exit "$status"
}
trap e2eExit EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The scratch folder, open to the test's user (what is private to that user
# lies in HOME_DIR and RUNTIME, made by makeTestUser).
# Its name carries the id of the suite's run (leftovers.sh), when there is one.
WORK=$(mktemp -d "/tmp/vw-$TEST_NAME${VOLTWING_E2E_RUN:+.$VOLTWING_E2E_RUN}.XXXXXX")
chmod 755 "$WORK"
mkdir "$WORK/bin"
# Leaks that belong to the system's D-Bus library, not to the saver; the
# suppressions copied where any user can read them.
cp "$E2E_DIR/lsan.supp" "$WORK/lsan.supp"
chmod 644 "$WORK/lsan.supp"
export LSAN_OPTIONS="suppressions=$WORK/lsan.supp:print_suppressions=0"
# No session bus unless a test makes one: D-Bus would otherwise start one of
# its own on the X display, which outlives the test with its socket in /tmp.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# --- the temporary user ----------------------------------------------------------

# User ids of the tests' own, far above those the system's tools hand out
# (and beside no container range), so that the users of two machines or of
# a Debian root on this one never share a number (leftovers.sh knows them).
E2E_UID_FIRST=1900000000
E2E_UID_COUNT=1000000
E2E_USER_LOCK=/run/lock/voltwing-e2e-users.lock

# useradd and userdel take the password files' lock and fail at once when
# another holds it: tests running side by side take turns on this one first.
withUserLock() {
  local lock status=0
  mkdir -p "$(dirname "$E2E_USER_LOCK")"
  exec {lock}>"$E2E_USER_LOCK"
  flock -w 120 "$lock" || fail "could not take $E2E_USER_LOCK"
  "$@" || status=$?
  exec {lock}>&-
  return "$status"
}

addUser() {
  local prefix=$1 i uid
  for i in $(seq 100); do
    uid=$((E2E_UID_FIRST + (RANDOM * 32768 + RANDOM) % E2E_UID_COUNT))
    getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || break
    uid=""
  done
  [ -n "$uid" ] || return 1
  TEST_USER="vw-$prefix-$uid"
  TEST_UID=$uid
  groupadd --gid "$uid" "$TEST_USER" || return 1
  # No lastlog or faillog entry: at such a number those files would grow
  # (sparsely) to hundreds of gigabytes.
  # (Its warning that the number lies outside the range for people's
  # accounts goes to a log.)
  useradd --no-log-init --uid "$uid" --gid "$uid" --no-create-home --home-dir "$HOME_DIR" \
    --shell /usr/sbin/nologin --comment "voltwing e2e ${VOLTWING_E2E_RUN:-}" "$TEST_USER" 2>>"$WORK/useradd.log"
}
deleteUser() {
  userdel "$TEST_USER" 2>/dev/null
  ! getent group "$TEST_USER" >/dev/null || groupdel "$TEST_USER" 2>/dev/null
  ! id -u "$TEST_USER" >/dev/null 2>&1
}

# makeTestUser PREFIX: as root, a user of the test's own (vw-PREFIX-UID),
# removed at the end; RUN_AS is the prefix of a command run as that user.
# Not as root, everything runs as the caller. Either way HOME_DIR and
# RUNTIME (mode 700) are that user's home and runtime folder.
makeTestUser() {
  HOME_DIR="$WORK/home"
  RUNTIME="$WORK/run"
  mkdir -m 700 "$HOME_DIR" "$RUNTIME"
  RUN_AS=()
  [ "$(id -u)" -eq 0 ] || return 0
  withUserLock addUser "$1" || fail "could not create a user vw-$1-..."
  chown "$TEST_UID:$TEST_UID" "$HOME_DIR" "$RUNTIME"
  RUN_AS=(setpriv --reuid="$TEST_UID" --regid="$TEST_UID" --clear-groups)
}
removeTestUser() {
  [ -n "$TEST_USER" ] || return 0
  # What the user's programs left in /tmp (libpulse's runtime folder, for a
  # client a daemon started without XDG_RUNTIME_DIR; gnome-session's socket in
  # /tmp/.ICE-unix, named by a PID that the next run in a namespace of its
  # own has again): its id is the test's own.
  find /tmp -mindepth 1 -maxdepth 2 -user "$TEST_UID" -prune -exec rm -rf {} + 2>/dev/null
  withUserLock deleteUser || say "could not remove the user $TEST_USER"
  TEST_USER=""
}
# Gives the test's user what it writes into its home (FILE... or folders).
ownedByUser() { [ -z "$TEST_UID" ] || chown -R "$TEST_UID:$TEST_UID" "$@"; }

# userCopy PROGRAM: the path of a copy in WORK/bin, which the test's user can
# run wherever the build lies (a checkout under /root, mode 700, say).
userCopy() {
  local copy
  copy="$WORK/bin/$(basename "$1")"
  [ -e "$copy" ] || install -m 755 "$(readlink -f "$1")" "$copy"
  echo "$copy"
}

# The environment of a command run as the test's user: env -i's arguments.
# Settings the test exported for the saver go along; so do the session's
# displays once a compositor or X server for the user is up.
userEnv() {
  local e=("HOME=$HOME_DIR" "XDG_RUNTIME_DIR=$RUNTIME" "PATH=$WORK/bin:/usr/bin:/bin" LANG=C.UTF-8
    "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" "LSAN_OPTIONS=$LSAN_OPTIONS")
  local v
  for v in VOLTWING_E2E_RUN ASAN_OPTIONS UBSAN_OPTIONS SDL_AUDIODRIVER SDL_DISKAUDIOFILE VOLTWING_TRACE_PRESENT \
    VOLTWING_WHOLE_SCALE XSCREENSAVER_WINDOW; do
    [ -n "${!v:-}" ] && e+=("$v=${!v}")
  done
  [ -n "${SESSION_WAYLAND:-}" ] && e+=("WAYLAND_DISPLAY=$SESSION_WAYLAND")
  [ -n "${SESSION_X:-}" ] && e+=("DISPLAY=$SESSION_X")
  [ -n "${SESSION_SWAYSOCK:-}" ] && e+=("SWAYSOCK=$SESSION_SWAYSOCK")
  # What the test adds for everything in its session (VAR=VALUE words).
  e+=("${SESSION_ENV[@]}")
  printf '%s\n' "${e[@]}"
}
# USER_CMD: the prefix that runs a command as the test's user in a clean
# environment (userEnv; VAR=VALUE words after it add to it). setpriv and env
# exec the command: started in the background, $! is the command's own.
userCommand() {
  local e
  mapfile -t e < <(userEnv)
  USER_CMD=("${RUN_AS[@]}" env -i "${e[@]}")
}
asUser() {
  userCommand
  "${USER_CMD[@]}" "$@"
}
# The same in the background, its output into LOG: USER_PID is its process,
# ended at the end.
asUserBg() {
  local log=$1
  shift
  userCommand
  "${USER_CMD[@]}" "$@" >"$log" 2>&1 &
  USER_PID=$!
  track "$USER_PID"
}
# The same in a session of its own (setsid, which hands over too), ended at
# the end with whatever it started (a daemon's children, say).
asUserSession() {
  local log=$1
  shift
  userCommand
  setsid "${USER_CMD[@]}" "$@" >"$log" 2>&1 &
  USER_PID=$!
  trackSession "$USER_PID"
}

# --- texts -----------------------------------------------------------------------

# xscreensaverConfig FILE PROGRAM: what a person puts in ~/.xscreensaver to
# run PROGRAM (a programs line) and nothing else; the rest keeps the daemon
# from locking, fading or cycling during a test.
xscreensaverConfig() {
  cat >"$1" <<EOF
timeout:	1:00:00
cycle:		0:00:00
lock:		False
fade:		False
unfade:		False
splash:		False
dpmsEnabled:	False
grabDesktopImages: False
mode:		one
selected:	0
programs:								      \\
		$2					    \\n\\

EOF
  ownedByUser "$1"
}

# sessionBusConfig FILE: a session bus that listens in RUNTIME, for
# dbus-daemon and dbus-run-session (--config-file): the system's session
# configuration listens in /tmp, where a killed bus leaves its socket.
sessionBusConfig() {
  cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$RUNTIME</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  chmod 644 "$1"
}

source "$E2E_DIR/xvfb.sh"
source "$E2E_DIR/saver_lib.sh"
source "$E2E_DIR/wayland_lib.sh"
source "$E2E_DIR/sound_lib.sh"
source "$E2E_DIR/term_lib.sh"
source "$E2E_DIR/daemon_lib.sh"
source "$E2E_DIR/idle_lib.sh"
