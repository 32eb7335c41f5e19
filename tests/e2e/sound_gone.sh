#!/usr/bin/env bash
# The PulseAudio server going away under the saver (killed outright, as a
# crash would end it): the saver goes on silent with the timing it had, the
# first bolt at the recorder's time after the first picture within one system
# tick, says nothing, and a key ends it with status 0.
#
#   during-the-tune  killed while the tune plays (its first notes were heard)
#   after-the-tune   killed while no tune plays, in the splash's hold
source "$(dirname "$0")/lib.sh"
saverTest "$@"
soundSession
need xdotool
need pulseaudio parec pacat pactl
startX 640x480
recorderTimes

runCase() {
  local name=$1 killAt=$2
  rm -rf "${RUNTIME:?}/pulse"
  soundServer "$WORK/$name-pulseaudio.log" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=vw rate=48000"
  local server=$USER_PID
  waitSocket "$RUNTIME/pulse/native"
  startSinkClients "$name"

  startUserSaver "$name"
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  at "$killAt"
  local killed
  killed=$(date +%s.%N)
  kill -KILL "$server"
  at 8.3
  stillRunning "$SAVER_PID"
  xdotool key a
  waitEnd "$SAVER_PID" 4
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS after a key"
  kill "$WATCHER" 2>/dev/null || true
  wait "$LISTENER" "$WATCHER" 2>/dev/null || true
  quietStderr "$WORK/$name.err"
  [ ! -s "$WORK/$name.out" ] || fail "$name: output on standard output"

  local onset
  onset=$(awk '$1 == "onset" { print $2 }' "$WORK/$name-onset.log")
  [ -n "$onset" ] || fail "$name: the tune was not heard before the server went"
  awk -v o="$onset" -v k="$killed" -v n="$name" 'BEGIN {
    printf "%s: the server killed %.1f ms after the first sound\n", n, (k - o) * 1000; exit !(k > o) }' ||
    fail "$name: the server went before the tune began"
  checkBolt "$name: from the first picture" "$WORK/$name-watch.log" "$(presentTime "$WORK/$name.err")" "$REC_BOLT"
  echo "ok: $name"
}

#        name             killed (s after the first picture)
runCase during-the-tune  0.8
runCase after-the-tune   4.0
echo "ok: the saver outlives its sound server"
