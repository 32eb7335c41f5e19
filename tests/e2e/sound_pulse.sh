#!/usr/bin/env bash
# The tune on a real PulseAudio server: the server started as a user of its
# own with a null sink, its monitor recorded with parec, and PipeWire running
# beside it without a session manager, as on a desktop where PipeWire serves
# only video: the saver's stream goes to PulseAudio. In every case the
# tune is whole and exact (pitches within 1 Hz, each part's length and place
# within 5 ms); standard error holds nothing but the present trace.
#
#   as-reported    the monitor at parec's defaults, the sink fresh: the
#                  server starts the stream late (up to 2 s) and the monitor
#                  comes in large blocks, too coarse to time the first sound
#                  by (the timing of a late start: tests/handover_test.cpp)
#   low-latency    the sink running, the monitor read every 10 ms: the first
#                  bolt at the recorder's time after the first picture and
#                  after the first sound, within one system tick
#   large-buffers  the stream asks for a second of latency: the server takes
#                  the stream in large bursts and holds half a second before
#                  it plays; the first bolt at the recorder's time after the
#                  first sound, within one system tick (after the first
#                  picture it comes that half second later); with SDL 2.30
#                  or newer, not after that time (below)
source "$(dirname "$0")/lib.sh"
saverTest "$@"
soundSession
need pulseaudio parec pactl pipewire
startX 640x480
recorderTimes

soundServer "$WORK/pulseaudio.log" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --load=module-native-protocol-unix --load="module-null-sink sink_name=vw rate=48000"
waitSocket "$RUNTIME/pulse/native"
soundServer "$WORK/pipewire.log" pipewire
waitSocket "$RUNTIME/pipewire-0"

runCase() {
  local name=$1 parec_options=$2 timing=$3 saver_env=$4
  # shellcheck disable=SC2086 # the options are words
  startRecording "$name" parec parec -d vw.monitor --rate=48000 --channels=1 --format=s16le --raw $parec_options
  sleep 0.5
  # shellcheck disable=SC2086
  startUserSaver "$name" $saver_env
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  at 8.5
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  kill "$RECORDER" "$WATCHER" 2>/dev/null || true
  wait "$LISTENER" "$WATCHER" 2>/dev/null || true
  checkRun "$name" "$timing"
}

# Its first block the fresh sink renders two seconds ahead: the first callback
# of a stream comes when the sink's clock has caught up.
#        name           parec options      timing   saver's settings
runCase as-reported    ""                 none     ""

# Another stream keeps the sink running at a low latency, as on a desktop that
# plays; its latency has come down before the next runs.
soundServer "$WORK/pacat.log" pacat --latency-msec=10 --rate=48000 --channels=1 --format=s16le --raw /dev/zero
sinkLatency() { asUser pactl list sinks | awk '$1 == "Latency:" { print $2; exit }'; }
lowLatency() { [ "$(sinkLatency)" -lt 20000 ] 2>/dev/null; }
waitFor 10 lowLatency || fail "the sink's latency did not come down ($(sinkLatency) us)"
runCase low-latency    --latency-msec=10  both     ""
# SDL from 2.30 on, while its open returns, lets its device thread write
# silence (the device is paused until the saver can unpause it) as fast as the
# server takes it, and tells nothing of it. With large server buffers that is
# a buffer or more ahead of the first callback, more on a busy machine, and
# the run leads the sound by as much, which nothing can count: there a bolt
# after its time from the first sound is a fault, one before it is SDL's.
large=sound
sdlAtLeast 2.30 && large=sound-not-late
runCase large-buffers  --latency-msec=10  "$large" PULSE_LATENCY_MSEC=1000
echo "ok: the tune on PulseAudio"
