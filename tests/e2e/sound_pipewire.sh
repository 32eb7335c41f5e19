#!/usr/bin/env bash
# The tune on a real PipeWire server, started without a desktop session as a
# user of its own: pipewire with a null sink from a configuration drop-in,
# WirePlumber to link the streams (it wants a session bus: a private
# dbus-daemon), the sink's monitor recorded with pw-record. The tune whole and
# exact (pitches within 1 Hz, parts within 5 ms), the first bolt at the
# recorder's time after the first picture and after the first sound, within
# one system tick, and nothing but the present trace on standard error.
#
#   pipewire        no PulseAudio service: the saver takes SDL's PipeWire driver
#   pipewire-pulse  pipewire-pulse running too: the saver sees that PipeWire
#                   serves PulseAudio and still takes PipeWire's own driver
source "$(dirname "$0")/lib.sh"
saverTest "$@"
soundSession
need pipewire wireplumber pw-record pw-cli dbus-daemon pipewire-pulse
startX 640x480
recorderTimes

startPipewire

# Bare samples on standard output: pw-record from PipeWire 1.4 on writes them
# in an AU container unless told --raw (older ones know no container there).
raw=()
pw-record --help 2>&1 | grep -q -- '--raw' && raw=(--raw)

runCase() {
  local name=$1
  startRecording "$name" record pw-record --target vw -P '{ stream.capture.sink = true }' --rate 48000 \
    --channels 1 --format s16 --latency 512/48000 "${raw[@]}" -
  sleep 0.5
  startUserSaver "$name"
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  sleep 1
  asUser pw-cli ls Node >"$WORK/$name-nodes.log"
  at 7.8
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  kill "$RECORDER" "$WATCHER" 2>/dev/null || true
  wait "$LISTENER" "$WATCHER" 2>/dev/null || true
  checkRun "$name" both
}

# SDL's PipeWire driver names its stream after the stream hint ("Speaker"),
# the PulseAudio driver's stream is named after the program ("Voltwing").
nativeStream() {
  grep -q 'node.name = "Speaker"' "$WORK/$1-nodes.log" || fail "$1: the saver's stream is not SDL's PipeWire one"
  ! grep -q 'node.name = "Voltwing"' "$WORK/$1-nodes.log" || fail "$1: the saver's stream came through the PulseAudio service"
}
runCase pipewire
nativeStream pipewire

soundServer "$WORK/pipewire-pulse.log" "$BUS" pipewire-pulse
waitSocket "$RUNTIME/pulse/native"
runCase pipewire-pulse
nativeStream pipewire-pulse
echo "ok: the tune on PipeWire"
