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
#   pipewire-pulse  pipewire-pulse running too: the saver takes the PulseAudio
#                   driver, served by PipeWire
source "$(dirname "$0")/sound_lib.sh" "$@"
need pipewire wireplumber pw-record pw-cli dbus-daemon pipewire-pulse
start_x 640x480
recorder_times

start_pipewire

# Bare samples on standard output: pw-record from PipeWire 1.4 on writes them
# in an AU container unless told --raw (older ones know no container there).
raw=()
pw-record --help 2>&1 | grep -q -- '--raw' && raw=(--raw)

run_case() {
  local name=$1
  start_recording "$name" record pw-record --target vw -P '{ stream.capture.sink = true }' --rate 48000 \
    --channels 1 --format s16 --latency 512/48000 "${raw[@]}" -
  sleep 0.5
  start_user_saver "$name"
  wait_present "$WORK/$name.err"
  mark
  sleep 1
  as_user pw-cli ls Node >"$WORK/$name-nodes.log"
  at 7.8
  kill -TERM "$SAVER_PID"
  wait_end "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  kill "$RECORDER" "$WATCHER" 2>/dev/null || true
  wait "$LISTENER" "$WATCHER" 2>/dev/null || true
  check_run "$name" both
}

# SDL's PipeWire driver names its stream after the stream hint ("Speaker"),
# the PulseAudio driver's stream is named after the program.
run_case pipewire
grep -q 'node.name = "Speaker"' "$WORK/pipewire-nodes.log" || fail "pipewire: the saver's stream is not SDL's PipeWire one"

as_user_bg "$WORK/pipewire-pulse.log" "$BUS" pipewire-pulse
wait_socket "$RUN/pulse/native"
run_case pipewire-pulse
grep -q 'node.name = "Voltwing"' "$WORK/pipewire-pulse-nodes.log" ||
  fail "pipewire-pulse: the saver's stream does not come through the PulseAudio service"
echo "ok: the tune on PipeWire"
