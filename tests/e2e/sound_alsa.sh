#!/usr/bin/env bash
# The tune through plain ALSA (no sound server): a configuration that makes
# the default device a file, the file a pipe at whose end the test tool plays
# the sound card, taking the samples at 48 kHz. The tune is whole and exact
# (pitches within 1 Hz, parts within 5 ms), the first bolt at the recorder's
# time after the first picture and after the first sound, within one system
# tick, and standard error holds nothing but the present trace.
#
#   config-path  the configuration named in ALSA_CONFIG_PATH, alone
#   asoundrc     the configuration in the user's ~/.asoundrc, over the
#                system's own
source "$(dirname "$0")/lib.sh"
saverTest "$@"
soundSession
startX 640x480
recorderTimes

mkfifo -m 666 "$WORK/card"
# Eight times the rate, so that the pipe's smallest buffer (a page) holds
# 5 ms and not 43: the card's latency is the device's, not the pipe's.
cat >"$WORK/asound.conf" <<EOF
pcm.!default {
  type plug
  slave { pcm "card" rate 384000 format S16_LE channels 1 }
}
pcm.card {
  type file
  slave.pcm { type null }
  file "$WORK/card"
  format "raw"
}
EOF
chmod 644 "$WORK/asound.conf"

runCase() {
  local name=$1
  shift
  "$TOOL" sound-card "$WORK/card" "$WORK/$name.raw" 4 384000 >"$WORK/$name-onset.log" &
  local card=$!
  watchScreen "$name"
  track "$card"
  realtime "$card" # a sound card's clock is not put off by a busy machine
  startUserSaver "$name" "$@"
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  at 7.8
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  kill "$WATCHER" 2>/dev/null || true
  wait "$card" "$WATCHER" 2>/dev/null || true
  checkRun "$name" both
}

runCase config-path "ALSA_CONFIG_PATH=$WORK/asound.conf"
cp "$WORK/asound.conf" "$HOME_DIR/.asoundrc"
ownedByUser "$HOME_DIR/.asoundrc"
runCase asoundrc
echo "ok: the tune on ALSA"
