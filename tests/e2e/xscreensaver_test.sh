#!/usr/bin/env bash
# The installed saver under the real xscreensaver daemon, in an Xvfb of its
# own: `cmake --install` into a scratch folder, the plain `voltwing` entry in the
# daemon's programs list, `xscreensaver-command -activate` bringing up the
# splash and then the bolts in the daemon's window, the tune reaching the sound
# driver, and `xscreensaver-command -deactivate` ending the saver with nothing
# left running and nothing in the daemon's log.
#
# usage: xscreensaver_test.sh BUILD_DIR [CMAKE]
# Exit status 0 on success, 1 on failure, 77 when the build has no saver. It
# takes about fifteen seconds, most of them the saver's own splash.
# The daemon refuses to run screen savers as root, so as root the test runs it
# as a system user of its own, created here and removed at the end.
usage="usage: xscreensaver_test.sh BUILD_DIR [CMAKE]"
buildDir=$(cd "${1:?$usage}" && pwd)
cmakeCommand=${2:-cmake}
TEST_NAME=xscreensaver_test
# A failure keeps the screenshots and the log where the build can show them.
KEEP_DIR="$buildDir/Testing/xscreensaver_e2e"
source "$(dirname "$0")/lib.sh"

# --- install -----------------------------------------------------------------

work=$WORK
prefix=/opt/voltwing
if ! DESTDIR="$work/dest" "$cmakeCommand" --install "$buildDir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install did not succeed"
fi
installed="$work/dest$prefix"
if [ ! -e "$installed/bin/voltwing" ]; then
  say "skipped: voltwing not built (this build has no saver target)"
  exit 77
fi
for f in bin/voltwing bin/voltwing-record share/man/man6/voltwing.6 share/man/man1/voltwing-record.1 \
  share/doc/voltwing/README.md share/doc/voltwing/FONT-LICENSE share/xscreensaver/config/voltwing.xml; do
  [ -f "$installed/$f" ] || fail "cmake --install left out $prefix/$f"
done
[ -x "$installed/bin/voltwing" ] || fail "$prefix/bin/voltwing is not executable"
SAVER_EXE=$(readlink -f "$installed/bin/voltwing")

require Xvfb xscreensaver xscreensaver-command xwininfo import convert compare xmllint

# The settings pane finds the entry by the program's name.
xml="$installed/share/xscreensaver/config/voltwing.xml"
xmllint --noout "$xml" || fail "voltwing.xml is not well-formed"
[ "$(xmllint --xpath 'string(/screensaver/@name)' "$xml")" = voltwing ] ||
  fail "voltwing.xml does not describe a screensaver named voltwing"
[ -n "$(xmllint --xpath 'string(/screensaver/@_label)' "$xml")" ] || fail "voltwing.xml has no _label"

# --- pictures to expect --------------------------------------------------------

# The splash does not depend on the time of day: the screen must show exactly
# this. The bolt figure is always the same shape, wherever it lands; the first
# one comes over the splash, the second alone on a cleared screen.
"$installed/bin/voltwing-record" --seconds 9 --snapshot "1=$work/splash-expected.png" \
  --snapshot "8.6=$work/bolt-expected.png" || fail "voltwing-record could not make the expected pictures"

# Yellow (colour 14) as white, everything else black.
yellowMask() { convert "$1" -fuzz 25% -fill black +opaque '#FFFF55' -fill white -opaque '#FFFF55' "$2"; }
# The bounding box of the white pixels, WxH+X+Y.
boundingBox() { convert "$1" -format '%@' info: 2>/dev/null; }
# Pictures compared as the daemon's window shows them (pixelsDiffering).
PIXEL_FUZZ=25%

yellowMask "$work/bolt-expected.png" "$work/bolt-expected-mask.png"
boltBox=$(boundingBox "$work/bolt-expected-mask.png")
[[ $boltBox =~ ^([0-9]+)x([0-9]+)\+[0-9]+\+[0-9]+$ ]] && [ "${BASH_REMATCH[1]}" -gt 40 ] &&
  [ "${BASH_REMATCH[2]}" -lt 200 ] || fail "no lone bolt in the recorder's picture ($boltBox)"
boltWidth=${BASH_REMATCH[1]}
boltHeight=${BASH_REMATCH[2]}
convert "$work/bolt-expected-mask.png" -crop "$boltBox" +repage "$work/bolt-expected-shape.png"

# --- the daemon's user, X server and daemon ----------------------------------------

makeTestUser xss
home=$HOME_DIR
# What a person puts in ~/.xscreensaver: the plain program name, no arguments.
xscreensaverConfig "$home/.xscreensaver" voltwing

# 640x480 shows the picture one to one, so the screen can be compared exactly.
startX 640x480
display=$DISPLAY

audioFile="$home/saver-audio.raw"
SESSION_X=$display SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audioFile userCommand
# The daemon's GL helper (xscreensaver-gl-visual) loads Mesa, whose newer
# versions warn on its standard error that Xvfb lacks DRI3: only what is fatal,
# since the log below must hold nothing but the daemon's own lines.
daemonEnv=("${USER_CMD[@]}" "PATH=$installed/bin:/usr/bin:/bin" EGL_LOG_LEVEL=fatal)
setsid "${daemonEnv[@]}" xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemonPid=$!
trackSession "$daemonPid"
command_() { "${daemonEnv[@]}" xscreensaver-command "$@"; }
daemonAnswers() { command_ -time >/dev/null 2>&1; }
waitFor 10 daemonAnswers || fail "the daemon did not come up"

# --- activate ------------------------------------------------------------------

command_ -activate >>"$work/command.log" 2>&1 || fail "xscreensaver-command -activate failed"
waitFor 10 saverStarted || fail "the daemon did not start voltwing"
saverPid=$FOUND_SAVER

# The daemon hands the saver its window; the saver must draw there and open no
# window of its own.
forked=$(grep -m 1 -E 'forked "voltwing" in pid [0-9]+ on window 0x[0-9a-f]+' "$work/daemon.log" || true)
[ -n "$forked" ] || fail "the daemon's log does not say it started voltwing"
daemonWindow=$(sed -E 's/.*on window (0x[0-9a-f]+).*/\1/' <<<"$forked")
saverWindow=$(tr '\0' '\n' <"/proc/$saverPid/environ" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ -n "$saverWindow" ] || fail "voltwing runs without XSCREENSAVER_WINDOW"
[ $((saverWindow)) -eq $((daemonWindow)) ] ||
  fail "voltwing got window $saverWindow, the daemon reports $daemonWindow"

# The splash: the screen equals the recorder's picture pixel for pixel.
waitFor 8 showsSplash || fail "the splash did not appear (last screenshot: $CURRENT)"
splashShot=$CURRENT
say "splash on the screen ($(basename "$splashShot"))"

onlyDaemonWindows() {
  local id
  for id in $(xwininfo -root -children | sed -n -E 's/^ +(0x[0-9a-f]+) .*/\1/p'); do
    if xwininfo -id "$id" | grep -q 'Map State: IsViewable' &&
      ! xwininfo -id "$id" | grep -q 'xwininfo: Window id: .*"XScreenSaver'; then
      say "a window that is not the daemon's is on the screen:"
      xwininfo -id "$id" | head -n 3 >&2
      return 1
    fi
  done
}
onlyDaemonWindows || fail "voltwing opened a window of its own"

# Then the bolts: black and yellow only, one yellow figure of the bolt's shape
# (a tip touching the edge may lose one pixel).
boltAt=""
showsBolt() {
  screenshot || return 1
  [ "$(convert "$CURRENT" -format %k info:)" -le 2 ] || return 1
  yellowMask "$CURRENT" "$work/mask.png"
  local box width height
  box=$(boundingBox "$work/mask.png")
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+\+[0-9]+)$ ]] || return 1
  width=${BASH_REMATCH[1]}
  height=${BASH_REMATCH[2]}
  [ $((boltWidth - width)) -ge 0 ] && [ $((boltWidth - width)) -le 1 ] || return 1
  [ $((boltHeight - height)) -ge 0 ] && [ $((boltHeight - height)) -le 1 ] || return 1
  convert "$work/mask.png" -crop "$box" +repage "$work/shape.png"
  convert "$work/bolt-expected-shape.png" -crop "${width}x${height}+0+0" +repage "$work/shape-expected.png"
  [ "$(pixelsDiffering "$work/shape.png" "$work/shape-expected.png")" -le 2 ] || return 1
  boltAt=${BASH_REMATCH[3]}
}
waitFor 12 showsBolt || fail "no bolt after the splash (last screenshot: $CURRENT)"
firstBolt=$boltAt
say "a bolt at +$firstBolt ($(basename "$CURRENT"))"
movedOn() { showsBolt && [ "$boltAt" != "$firstBolt" ]; }
waitFor 4 movedOn || fail "the bolt did not move on within a few seconds (last screenshot: $CURRENT)"
say "the next bolt at +$boltAt ($(basename "$CURRENT"))"
onlyDaemonWindows || fail "voltwing opened a window of its own"

# The tune went to the sound driver: SDL's disk driver wrote it to a file.
[ -s "$audioFile" ] || fail "no sound reached the audio driver ($audioFile is missing or empty)"
[ "$(head -c 4000000 "$audioFile" | tr -d '\0' | head -c 1 | wc -c)" -eq 1 ] ||
  fail "the sound written to the audio driver is all silence"

saverRunning || fail "voltwing ended by itself"

# --- deactivate ----------------------------------------------------------------

command_ -deactivate >>"$work/command.log" 2>&1 || fail "xscreensaver-command -deactivate failed"
# The daemon's graphics process kills the saver when it comes to it, which on
# a busy machine can be seconds after the command; from then on the saver
# ends at once.
daemonKilled() { grep -q -E 'killing pid [0-9]+ \(voltwing\)' "$work/daemon.log"; }
goneOrKilled() { saverGone || daemonKilled; }
waitFor 30 goneOrKilled ||
  fail "xscreensaver did not end voltwing within 30 s of -deactivate (its log: $(tail -n 3 "$work/daemon.log"))"
waitFor 5 saverGone || fail "voltwing is still running after the daemon killed it (pid $(saverPids | tr '\n' ' '))"
alive "$daemonPid" || fail "the daemon ended too"
daemonAnswers || fail "the daemon no longer answers"

# From the activation on, the log holds only the daemon's own lines (and the
# disk audio driver's notice that it is in use), and the saver is named only
# where it was started and where it was ended.
sed -n '/ClientMessage ACTIVATE/,$p' "$work/daemon.log" |
  grep -v -E '^CRITICAL: (You are using the SDL disk i/o audio driver!| Writing to file \[)' \
    >"$work/since-activate.log" || true
[ -s "$work/since-activate.log" ] || fail "the daemon's log does not show the activation"
strange=$(grep -v -E '^(xscreensaver(-[a-z-]+)?: |[[:space:]]*$)' "$work/since-activate.log" || true)
[ -z "$strange" ] || fail "foreign lines in the daemon's log: $strange"
# The daemon reaps the saver at once after its SIGTERM and logs every exit
# (status 0 too) as "exited abnormally": that line comes only when the saver
# was quicker than the daemon's next step, as on a busy machine. After the
# kill, with status 0, it is the clean end; anything else is a fault.
strange=$(grep -i voltwing "$work/since-activate.log" | awk '
  /forked "voltwing" in pid [0-9]+ on window/ { next }
  /killing pid [0-9]+ \(voltwing\)/ { killed = 1; next }
  killed && /child pid [0-9]+ \(voltwing\) exited abnormally with status 0$/ { next }
  { print }')
[ -z "$strange" ] || fail "the daemon's log reports on voltwing: $strange"
grep -q -E 'killing pid [0-9]+ \(voltwing\)' "$work/since-activate.log" ||
  fail "the daemon's log does not show voltwing being ended"

say "passed: installed, described, activated (splash, bolts, sound), deactivated cleanly"
