#!/usr/bin/env bash
# The Debian package installed, used and removed: `dpkg -i` puts Voltwing into
# xscreensaver's default programs list; the real daemon, run for a user with
# no ~/.xscreensaver, starts it from that list (`xscreensaver-command -select`)
# in its window and the splash appears; `-deactivate` ends it; `dpkg --purge`
# leaves none of its files behind.
#
# usage: package_install.sh DEB_DIR
# DEB_DIR holds the voltwing .deb that the package_build test made. Exit
# status 0 on success, 1 on failure, 77 when there is no package because
# dpkg-buildpackage is missing, or when not run as root.
#
# Where the kernel allows it (root, mount namespaces, overlayfs) everything
# happens in a throw-away copy of this machine: the root file system under an
# overlay whose changes live in memory, entered with chroot, so that neither
# the package nor the test's user ever reach the real system, and the
# overlay's upper layer shows exactly what the package left behind. Elsewhere
# the test installs on the machine itself, holding a lock against other runs,
# and refuses to start when the package is installed already.
usage="usage: package_install.sh DEB_DIR"
debDir=$(cd "${1:?$usage}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
TEST_NAME=package_install
source "$here/lib.sh"

if [ "${VOLTWING_IN_SCRATCH_ROOT:-}" != 1 ]; then
  debs=("$debDir"/voltwing_*.deb)
  if [ ! -f "${debs[0]}" ]; then
    command -v dpkg-buildpackage >/dev/null || skip "no package (dpkg-buildpackage is not installed)"
    fail "no voltwing .deb in $debDir (the package_build test makes it)"
  fi
  [ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
  require Xvfb xscreensaver xscreensaver-command import compare

  # The throw-away root: / itself must hold /usr, /etc and /var (an overlay
  # of / does not show the file systems mounted below it).
  separate=""
  for d in /usr /etc /var; do
    if [ "$(findmnt -n -o TARGET --target "$d")" != / ]; then separate="$separate $d"; fi
  done
  scratch="$WORK/scratch"
  mkdir "$scratch" "$scratch/layers" "$scratch/root"
  # In a mount namespace of its own: the overlay over / with its layers in
  # memory, the kernel's file systems and /tmp (an X server's display number
  # is taken through its lock file there, and X clients reach a display by an
  # abstract socket shared with the machine: a private /tmp would let two
  # servers take one number), a private /run, and the real root file system
  # read-only for comparison. Status 200: the kernel gives no mount namespace
  # or overlay here; any other failure of the set-up fails the test rather
  # than falling back to the machine itself.
  status=0
  if [ -z "$separate" ] && unshare --mount --propagation private true 2>/dev/null; then
    mkdir "$scratch/test" "$scratch/upper" "$scratch/lower"
    cp "$here"/*.sh "$here/lsan.supp" "${debs[0]}" "$scratch/test/"
    unshare --mount --propagation private -- sh -c '
      root="$1/root"
      mount -t tmpfs -o mode=755 vw-layers "$1/layers" || exit 200
      mkdir "$1/layers/upper" "$1/layers/work" || exit 200
      mount -t overlay vw-root -o "lowerdir=/,upperdir=$1/layers/upper,workdir=$1/layers/work" "$root" 2>/dev/null || exit 200
      for d in proc sys dev; do mount --rbind "/$d" "$root/$d" || exit 1; done
      mount --bind /tmp "$root/tmp" || exit 1
      mount -t tmpfs -o mode=755 vw-run "$root/run" || exit 1
      # This folder is $root$1 too, seen through the /tmp of the root.
      mount --bind "$1/layers/upper" "$root$1/upper" || exit 1
      mount --bind / "$root$1/lower" && mount -o remount,bind,ro "$root$1/lower" || exit 1
      VOLTWING_IN_SCRATCH_ROOT=1 VOLTWING_UPPER_LAYER="$1/upper" VOLTWING_LOWER_LAYER="$1/lower" \
        KEEP_DIR="$1/keep" chroot "$root" /bin/bash "$1/test/$2" "$1/test"
    ' sh "$scratch" "$(basename "$0")" || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ "$status" -ne 200 ] && [ -d "$scratch/keep" ]; then
      rm -rf "$debDir/install-test-failure" && cp -r "$scratch/keep" "$debDir/install-test-failure"
      say "screenshots and logs kept in $debDir/install-test-failure"
    fi
    [ "$status" -eq 200 ] || exit "$status"
  fi
  say "no throw-away root here (${separate:+separate file systems:$separate; }mount namespaces or overlayfs unavailable): installing on this machine"
  if dpkg-query -W -f='${Status}' voltwing 2>/dev/null | grep -q 'installed'; then
    fail "the voltwing package is installed on this machine already; the test would remove it"
  fi
  exec 9>/run/lock/voltwing-package-test.lock
  flock -w 600 9 || fail "another run holds /run/lock/voltwing-package-test.lock"
  VOLTWING_IN_SCRATCH_ROOT=1 VOLTWING_UPPER_LAYER="" KEEP_DIR="$debDir/install-test-failure" \
    bash "$0" "$debDir"
  exit $?
fi

# --- inside the scratch root (or on the machine, holding the lock) ---------------

deb=$(ls "$debDir"/voltwing_*.deb | head -n 1)
upper=${VOLTWING_UPPER_LAYER:-}
lower=${VOLTWING_LOWER_LAYER:-}
installed=0
purgeOnExit() {
  if [ "$installed" = 1 ]; then dpkg --purge voltwing >>"$WORK/dpkg.log" 2>&1; fi
}
onExit purgeOnExit

# What is there before: every path of the package and the file the package
# makes must either stay as it was or go again.
override=/usr/lib/X11/app-defaults/XScreenSaver
[ ! -e "$override" ] || fail "$override exists before the package is installed"
dpkg-deb -c "$deb" | awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); if (p != "") print p }' >"$WORK/paths.txt"
: >"$WORK/existing.txt"
while read -r p; do
  if [ -e "$p" ] || [ -L "$p" ]; then echo "$p" >>"$WORK/existing.txt"; fi
done <"$WORK/paths.txt"

# Other packages follow folders the package puts files in with triggers of
# their own (mailcap rewrites /etc/mailcap when a desktop entry comes or
# goes). What those triggers write is their packages' output, not this
# package's: in the scratch root they run once before the install, and what
# the upper layer holds then is the state to come back to.
if [ -n "$upper" ]; then
  awk '{ print $1 }' /var/lib/dpkg/triggers/File 2>/dev/null | sort -u | while read -r t; do
    grep -q -E "^$t(/|$)" "$WORK/paths.txt" && echo "$t"
  done >"$WORK/triggers.txt" || true
  while read -r t; do
    dpkg-trigger --by-package=xscreensaver-data --no-await "$t" >>"$WORK/dpkg.log" 2>&1 ||
      fail "could not activate the trigger $t"
  done <"$WORK/triggers.txt"
  dpkg --triggers-only --pending >>"$WORK/dpkg.log" 2>&1 || fail "the other packages' triggers failed"
  (cd "$upper" && find . -type f -exec sha256sum {} +) | sort -k 2 >"$WORK/before-install.sha"
fi

# --- install ---------------------------------------------------------------------

installed=1
dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i failed (missing dependencies?)"
say "installed $(basename "$deb")"
[ -x /usr/bin/voltwing ] && [ "$(readlink -f /usr/libexec/xscreensaver/voltwing)" = /usr/bin/voltwing ] ||
  fail "the saver is not both on PATH and in /usr/libexec/xscreensaver"
[ -f "$override" ] || fail "the package did not add Voltwing to xscreensaver's default list ($override)"
SAVER_EXE=/usr/bin/voltwing

# The file follows xscreensaver's packages: a change under
# /etc/X11/app-defaults (as their upgrade makes) triggers the package, which
# writes it again.
cp "$override" "$WORK/override.txt"
rm "$override"
dpkg-trigger --by-package=xscreensaver-data --no-await /etc/X11/app-defaults >>"$WORK/dpkg.log" 2>&1 &&
  dpkg --triggers-only voltwing >>"$WORK/dpkg.log" 2>&1 || fail "the package's trigger could not be run"
[ -f "$override" ] && cmp -s "$override" "$WORK/override.txt" ||
  fail "a change of xscreensaver's app-defaults did not bring $override back as it was"

# Voltwing's number in the list the daemon reads: the entries of the programs
# resource, counted from 1, as `xscreensaver-command -select` counts them.
number=$(awk '
  /^\*programs:/ { inList = 1; next }
  inList {
    line = $0; sub(/\\n\\?$/, "", line); sub(/\\$/, "", line)
    if (line ~ /[^[:space:]]/) { n++; if (line ~ /(^|[[:space:]:])voltwing([[:space:]]|$)/) found = n }
    if ($0 !~ /\\$/) inList = 0
  }
  END { print found + 0 }' "$override")
[ "$number" -gt 0 ] || fail "Voltwing is not in the programs list of $override"
say "Voltwing is number $number of xscreensaver's default list"

# --- the daemon, for a user without ~/.xscreensaver --------------------------------

expectSplash /usr/bin/voltwing-record
# (In the scratch root the user database is a copy: the user's number comes
# from the tests' own range, which the machine's tools do not hand out.)
makeTestUser pkg
startX 640x480
[ ! -e "$HOME_DIR/.xscreensaver" ] || fail "the user has a ~/.xscreensaver"
SESSION_X=$DISPLAY SDL_AUDIODRIVER=dummy userCommand
daemonEnv=("${USER_CMD[@]}")
setsid "${daemonEnv[@]}" xscreensaver -no-splash -verbose >"$WORK/daemon.log" 2>&1 &
daemonPid=$!
trackSession "$daemonPid"
command_() { "${daemonEnv[@]}" xscreensaver-command "$@"; }
daemonAnswers() { command_ -time >/dev/null 2>&1; }
waitFor 10 daemonAnswers || fail "the daemon did not come up"

command_ -select "$number" >>"$WORK/command.log" 2>&1 || fail "xscreensaver-command -select $number failed"
# The daemon fades the screen out first (three seconds by default).
waitFor 15 saverStarted || fail "the daemon did not start voltwing"
grep -q -E 'forked "voltwing" in pid [0-9]+ on window 0x[0-9a-f]+' "$WORK/daemon.log" ||
  fail "the daemon's log does not say it started voltwing"
pid=$FOUND_SAVER
processEnv "$pid" | grep -q '^XSCREENSAVER_WINDOW=0x' || fail "voltwing runs without the daemon's window"
waitFor 8 showsSplash || fail "the splash did not appear (last screenshot: $CURRENT)"
say "the daemon started Voltwing from its default list; the splash is on the screen"
[ ! -e "$HOME_DIR/.xscreensaver" ] || say "(the daemon wrote a ~/.xscreensaver of its own)"

command_ -deactivate >>"$WORK/command.log" 2>&1 || fail "xscreensaver-command -deactivate failed"
waitFor 5 saverGone || fail "voltwing is still running after -deactivate"
alive "$daemonPid" || fail "the daemon ended too"
stopDaemon() {
  kill -TERM -- "-$daemonPid" 2>/dev/null || true
  daemonEnded() { ! sessionAlive "$daemonPid"; }
  waitFor 10 daemonEnded || kill -KILL -- "-$daemonPid" 2>/dev/null || true
}
stopDaemon

# A user with a ~/.xscreensaver of their own (two of the system's hacks, the
# one picked): the daemon adds the system's hacks that the file lacks at the
# end of the list, Voltwing last, so it keeps its number.
rm -f "$HOME_DIR/.xscreensaver"
printf '%s\n' 'mode: one' 'selected: 0' 'fade: False' 'lock: False' \
  'programs: \' '		maze --root \n\' '		qix --root \n\' '' >"$HOME_DIR/.xscreensaver"
ownedByUser "$HOME_DIR/.xscreensaver"
setsid "${daemonEnv[@]}" xscreensaver -no-splash -verbose >"$WORK/daemon-own-list.log" 2>&1 &
daemonPid=$!
trackSession "$daemonPid"
waitFor 10 daemonAnswers || fail "the daemon did not come up for the user with a ~/.xscreensaver"
command_ -select "$number" >>"$WORK/command.log" 2>&1 || fail "xscreensaver-command -select $number failed"
waitFor 10 saverRunning || fail "the daemon did not add Voltwing to the list of a user with a ~/.xscreensaver"
say "with a ~/.xscreensaver of the user's own, Voltwing is added to its list too"
command_ -deactivate >>"$WORK/command.log" 2>&1 || fail "xscreensaver-command -deactivate failed"
waitFor 5 saverGone || fail "voltwing is still running after -deactivate"
# Nothing of the daemon's may hold the package's files while it goes.
stopDaemon

# --- remove ----------------------------------------------------------------------

# Removing already takes every file away (the package has no configuration
# files to keep); the purge then drops dpkg's record of it.
leftFiles() {
  [ ! -e "$override" ] || fail "$override is left after the $1"
  local left="" p
  while read -r p; do
    if { [ -e "$p" ] || [ -L "$p" ]; } && ! grep -qxF "$p" "$WORK/existing.txt"; then left="$left $p"; fi
  done <"$WORK/paths.txt"
  [ -z "$left" ] || fail "left after the $1:$left"
}
dpkg --remove voltwing >>"$WORK/dpkg.log" 2>&1 || fail "dpkg --remove failed"
leftFiles removal
installed=0
dpkg --purge voltwing >>"$WORK/dpkg.log" 2>&1 || fail "dpkg --purge failed"
leftFiles purge
[ ! -e /usr/lib/X11/app-defaults ] || [ -n "$(ls -A /usr/lib/X11/app-defaults)" ] ||
  fail "the purge left the empty folder /usr/lib/X11/app-defaults"

# In the scratch root, the overlay's upper layer holds whatever changed on
# the file system since the start: after the purge, nothing may be there but
# dpkg's own records, the user database (the test's user), logs and the
# folders the test itself uses.
if [ -n "$upper" ]; then
  # A file written again with the bytes it had before the install is not one
  # the package left.
  unchanged() {
    local p=$1 sum
    sum=$(cd "$upper" && sha256sum ".$p" | cut -d' ' -f1)
    grep -qxF "$sum  .$p" "$WORK/before-install.sha" || { [ -f "$lower$p" ] && cmp -s "$upper$p" "$lower$p"; }
  }
  strays=$(cd "$upper" && find . -mindepth 1 \( -type f -o -type l \) -print |
    sed 's/^\.//' | while read -r p; do [ -f "$upper$p" ] && [ ! -L "$upper$p" ] && unchanged "$p" || echo "$p"; done |
    grep -v -E '^/(var/lib/dpkg|var/log|var/cache/debconf|var/cache/man|tmp|run|root)(/|$)' |
    grep -v -E '^/usr/share/applications/mimeinfo\.cache$|^/etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$|^/etc/\.pwd\.lock$|^/var/lib/(systemd|dbus)/' || true)
  [ -z "$strays" ] || fail "the package left files behind: $strays"
  newDirs=$(cd "$upper" && find . -mindepth 1 -type d -print | sed 's/^\.//' |
    grep -v -E '^/(var/lib/dpkg|var/log|var/cache/debconf|var/cache/man|tmp|run|root)(/|$)' |
    while read -r d; do [ -d "$lower$d" ] || echo "$d"; done || true)
  [ -z "$newDirs" ] || fail "the package left folders behind: $newDirs"
fi
say "passed: installed, in xscreensaver's default list, started by the daemon (splash), ended, purged without a trace"
