#!/usr/bin/env bash
# The saver under the real xscreensaver daemon on an X server with two
# screens: the daemon starts one copy on each; both show the splash, and the
# tune is played once, by the copy on screen 0. SDL's disk audio driver writes
# each copy's sound to a file of its own (the programs line names it after the
# copy's shell), so the files count the sound streams. The daemon refuses to
# run screen savers as root: as root the test runs it as a user of its own.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xscreensaver xscreensaver-command setpriv

makeTestUser xss
home=$HOME_DIR
# The saver's own copy: the test knows its saver processes by their program.
SAVER_EXE=$VOLTWING

# Two screens of 640x480: the splash one to one on each.
startX 640x480 640x480
display=$DISPLAY
export DISPLAY="$display.0"
splashReference

xscreensaverConfig "$home/.xscreensaver" 'SDL_DISKAUDIOFILE=$HOME/audio-$$.raw voltwing'
SESSION_X=$display SDL_AUDIODRIVER=disk userCommand
daemonEnv=("${USER_CMD[@]}")
setsid "${daemonEnv[@]}" xscreensaver -no-splash -verbose >"$WORK/daemon.log" 2>&1 &
daemonPid=$!
trackSession "$daemonPid"
daemonAnswers() { "${daemonEnv[@]}" xscreensaver-command -time >/dev/null 2>&1; }
waitFor 10 daemonAnswers || true
"${daemonEnv[@]}" xscreensaver-command -activate >/dev/null 2>&1 || fail "could not activate"

twoCopies() { [ "$(saverPids | wc -l)" -ge 2 ]; }
waitFor 10 twoCopies || true
[ "$(saverPids | wc -l)" -eq 2 ] || fail "the daemon started $(saverPids | wc -l) copies, not one per screen"

copiesStarted=$(date +%s%N)

# Each copy draws the splash once it is up, later on a loaded machine; it
# holds for about 7 s, so each screen is looked at until it shows it.
showsSplashOn() { DISPLAY="$display.$1" "$TOOL" screen-is "$WORK/splash.png" >"$WORK/screen-$1.log" 2>&1; }
for screen in 0 1; do
  waitFor 7 showsSplashOn "$screen" || { cat "$WORK/screen-$screen.log" >&2; fail "screen $screen does not show the splash"; }
done
# Both copies three seconds in, well into the tune, before their sound files
# are counted.
left=$((3000 - ($(date +%s%N) - copiesStarted) / 1000000))
[ "$left" -le 0 ] || sleep "$(awk -v ms="$left" 'BEGIN { printf "%.3f", ms / 1000 }')"
files=("$home"/audio-*.raw)
[ -e "${files[0]}" ] || fail "no copy played the tune"
[ "${#files[@]}" -eq 1 ] || fail "${#files[@]} copies opened the sound device"
[ "$(head -c 4000000 "${files[0]}" | tr -d '\0' | head -c 1 | wc -c)" -eq 1 ] || fail "the tune is all silence"
# The one that plays is the one on screen 0.
player=""
for p in $(saverPids); do
  if [ -n "$(ls -l /proc/"$p"/fd 2>/dev/null | grep -F "${files[0]}" || true)" ] ||
    tr '\0' '\n' <"/proc/$p/environ" | grep -qx "SDL_DISKAUDIOFILE=${files[0]}"; then
    player=$p
  fi
done
[ -n "$player" ] || fail "no copy has the sound file"
grep -qx "DISPLAY=$display.0" < <(tr '\0' '\n' <"/proc/$player/environ") ||
  fail "the copy that plays is not on screen 0 ($(tr '\0' '\n' <"/proc/$player/environ" | grep ^DISPLAY=))"

"${daemonEnv[@]}" xscreensaver-command -deactivate >/dev/null 2>&1 || fail "could not deactivate"
waitFor 5 saverGone || fail "copies still running after -deactivate"
echo "ok: one copy on each of two screens, both with the splash, one tune (from screen 0)"
