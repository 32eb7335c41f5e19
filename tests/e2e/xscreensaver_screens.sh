#!/usr/bin/env bash
# The saver under the real xscreensaver daemon on an X server with two
# screens: the daemon starts one copy on each; both show the splash, and the
# tune is played once, by the copy on screen 0. SDL's disk audio driver writes
# each copy's sound to a file of its own (the programs line names it after the
# copy's shell), so the files count the sound streams. The daemon refuses to
# run screen savers as root: as root the test runs it as a user of its own.
source "$(dirname "$0")/lib.sh" "$@"
for needed in xscreensaver xscreensaver-command setpriv; do
  command -v "$needed" >/dev/null || { echo "skipped: $needed is not installed"; exit 77; }
done

chmod 755 "$WORK"
home="$WORK/home"
mkdir -m 755 "$home" "$WORK/bin"
# A copy of its own: the test knows its saver processes by their program,
# apart from those of tests running beside it.
cp "$(readlink -f "$VOLTWING")" "$WORK/bin/voltwing"
# The sound device is a module the saver loads from beside itself.
cp "$(dirname "$(readlink -f "$VOLTWING")")/voltwing-sdl-audio.so" "$WORK/bin/"
chmod 755 "$WORK/bin/voltwing"
saverExe="$WORK/bin/voltwing"
runAs=()
testUser=""
if [ "$(id -u)" -eq 0 ]; then
  testUser="vw-xss-$$-$RANDOM"
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$testUser" ||
    fail "could not create the user $testUser"
  chown "$testUser:" "$home"
  runAs=(setpriv --reuid="$(id -u "$testUser")" --regid="$(id -g "$testUser")" --clear-groups)
fi
daemonPid=""
screens_cleanup() {
  local status=$?
  set +e
  [ -n "$daemonPid" ] && kill -TERM -- "-$daemonPid" 2>/dev/null
  local p
  for p in $(saverPids); do kill -KILL "$p" 2>/dev/null; done
  [ -n "$daemonPid" ] && { sleep 0.3; kill -KILL -- "-$daemonPid" 2>/dev/null; }
  [ "$status" -ne 0 ] && [ -f "$WORK/daemon.log" ] && tail -n 30 "$WORK/daemon.log"
  if [ -n "$testUser" ]; then
    local i
    for i in $(seq 20); do
      userdel "$testUser" 2>/dev/null && break
      for p in $(pgrep -u "$testUser" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
      sleep 0.1
    done
  fi
  (exit "$status")
  cleanup
}
trap screens_cleanup EXIT

saverPids() {
  local d
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = "$saverExe" ] && echo "${d#/proc/}"
  done
  return 0
}

# Two screens of 640x480: the splash one to one on each.
Xvfb -displayfd 3 -noreset -screen 0 640x480x24 -screen 1 640x480x24 -nolisten tcp \
  3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
for i in $(seq 200); do
  [ -s "$WORK/display" ] && break
  sleep 0.05
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display number"
display=":$(head -n1 "$WORK/display")"
export DISPLAY="$display.0"
"$TOOL" wait-x
splash_reference

cat >"$home/.xscreensaver" <<'EOC'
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
programs:								      \
		SDL_DISKAUDIOFILE=$HOME/audio-$$.raw voltwing	    \n\

EOC
[ -z "$testUser" ] || chown "$testUser:" "$home/.xscreensaver"
# No session bus: D-Bus would start one of its own that outlives the test.
daemonEnv=(env -i "HOME=$home" "DISPLAY=$display" "PATH=$WORK/bin:/usr/bin:/bin" LANG=C.UTF-8 SDL_AUDIODRIVER=disk
  DBUS_SESSION_BUS_ADDRESS=disabled:
  "LSAN_OPTIONS=$LSAN_OPTIONS")
for v in ASAN_OPTIONS UBSAN_OPTIONS; do [ -n "${!v:-}" ] && daemonEnv+=("$v=${!v}"); done
setsid "${runAs[@]}" "${daemonEnv[@]}" xscreensaver -no-splash -verbose >"$WORK/daemon.log" 2>&1 &
daemonPid=$!
for i in $(seq 100); do
  "${runAs[@]}" "${daemonEnv[@]}" xscreensaver-command -time >/dev/null 2>&1 && break
  sleep 0.1
done
"${runAs[@]}" "${daemonEnv[@]}" xscreensaver-command -activate >/dev/null 2>&1 || fail "could not activate"

for i in $(seq 100); do
  [ "$(saverPids | wc -l)" -ge 2 ] && break
  sleep 0.1
done
[ "$(saverPids | wc -l)" -eq 2 ] || fail "the daemon started $(saverPids | wc -l) copies, not one per screen"

copiesStarted=$(date +%s%N)

# Each copy draws the splash once it is up, later on a loaded machine; it
# holds for about 7 s, so each screen is looked at until it shows it.
for screen in 0 1; do
  DISPLAY="$display.$screen" screen_shows "$WORK/splash.png" "$WORK/screen-$screen.log" 70 ||
    { cat "$WORK/screen-$screen.log" >&2; fail "screen $screen does not show the splash"; }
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

"${runAs[@]}" "${daemonEnv[@]}" xscreensaver-command -deactivate >/dev/null 2>&1 || fail "could not deactivate"
for i in $(seq 50); do
  [ -z "$(saverPids)" ] && break
  sleep 0.1
done
[ -z "$(saverPids)" ] || fail "copies still running after -deactivate"
echo "ok: one copy on each of two screens, both with the splash, one tune (from screen 0)"
