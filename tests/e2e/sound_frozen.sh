#!/usr/bin/env bash
# The sound server frozen under the saver (SIGSTOP: a hung server, or one
# stopped in a debugger), PulseAudio and PipeWire in turn (with its PulseAudio
# service running, through which the other client plays and the sink is
# recorded; the saver talks to PipeWire itself): a key or SIGTERM ends the run
# within a second, status 0, nothing on standard error; the server's SIGCONT,
# later in the run or after it, does no harm (the run goes on, the server
# serves its next client).
#
#   tune-*   frozen 0.8 s after the first picture, while the tune plays
#   after-*  frozen 0.1 s after the tune's last sound: the device is still
#            open (it closes 1 s after what the server holds has played)
#   *-term   SIGTERM 1.5 s after the freeze
#   *-key    a key after the first bolt (the key check follows the bolt's
#            second)
#   *-woken  the server's SIGCONT 1.5 s after the freeze, then a key after
#            the bolt
source "$(dirname "$0")/lib.sh"
saverTest "$@"
soundSession
need xdotool
need pulseaudio parec pacat pactl pipewire wireplumber pw-cli dbus-daemon pipewire-pulse
startX 640x480

# The saver's streams and the other client's on the server.
streams() { { asUser pactl list short sink-inputs || true; } | wc -l; }

# The tune's length from its first sound: 1,063 tone ticks.
TUNE_S=$(awk 'BEGIN { printf "%.6f", 1063 * 2048 / 1193182 }')

# Sleeps until the realtime T (seconds).
untilRealtime() {
  local wait
  wait=$(awk -v t="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.3f", t - now }')
  case $wait in -*) ;; *) sleep "$wait" ;; esac
}

# Until the watched screen shows its first change after the picture: the
# first bolt.
waitBolt() { waitFor 20 grep -q '^change' "$1" || fail "$2: no bolt on the screen within 20 s"; }

runCase() {
  local kind=$1 name=$1-$2 freezeAt=$3 ending=$4
  local label="$kind $2"
  rm -rf "${RUNTIME:?}/pulse"
  # The server that is frozen, and the PulseAudio one (the same, or
  # PipeWire's service of it), started anew for each case.
  local server pulse
  if [ "$kind" = pulseaudio ]; then
    soundServer "$WORK/$name-server.log" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
      --load=module-native-protocol-unix --load="module-null-sink sink_name=vw rate=48000"
    server=$USER_PID pulse=$USER_PID
  else
    soundServer "$WORK/$name-server.log" "$BUS" pipewire-pulse
    server=$PIPEWIRE_PID pulse=$USER_PID
  fi
  waitSocket "$RUNTIME/pulse/native"
  startSinkClients "$name"
  startUserSaver "$name"
  waitPresent "$WORK/$name.err"
  local freeze onset
  if [ "$freezeAt" = tune ]; then
    freeze=$(awk -v p="$(presentTime "$WORK/$name.err")" 'BEGIN { printf "%.6f", p + 0.8 }')
  else
    waitFor 5 grep -q '^onset' "$WORK/$name-onset.log" || true
    onset=$(awk '$1 == "onset" { print $2 }' "$WORK/$name-onset.log")
    [ -n "$onset" ] || fail "$label: the tune was not heard"
    freeze=$(awk -v o="$onset" -v t="$TUNE_S" 'BEGIN { printf "%.6f", o + t + 0.1 }')
  fi
  untilRealtime "$(awk -v f="$freeze" 'BEGIN { printf "%.6f", f - 0.05 }')"
  local open
  open=$(streams)
  untilRealtime "$freeze"
  kill -STOP "$server"
  [ "$open" -ge 2 ] || fail "$label: the saver's stream had gone before the freeze ($open streams)"
  local later
  later=$(awk -v f="$freeze" 'BEGIN { printf "%.6f", f + 1.5 }')
  case $ending in
    term)
      untilRealtime "$later"
      stillRunning "$SAVER_PID"
      kill -TERM "$SAVER_PID"
      ;;
    key | woken)
      if [ "$ending" = woken ]; then
        untilRealtime "$later"
        kill -CONT "$server"
      fi
      waitBolt "$WORK/$name-watch.log" "$label"
      sleep 0.3
      stillRunning "$SAVER_PID"
      xdotool key a
      ;;
  esac
  waitEnd "$SAVER_PID" 1
  [ "$STATUS" -eq 0 ] || fail "$label: exit status $STATUS"
  quietStderr "$WORK/$name.err"
  [ ! -s "$WORK/$name.out" ] || fail "$label: output on standard output"
  kill "$RECORDER" "$WATCHER" 2>/dev/null || true
  # Woken after the run, the server serves the next client.
  kill -CONT "$server"
  asUser timeout 5 pactl info >/dev/null || fail "$label: the server does not answer after its SIGCONT"
  kill -KILL "$pulse" "$CLIENT_PID" 2>/dev/null || true
  echo "ok: $label"
}

runCases() {
  #         server  name         frozen  ending
  runCase   "$1"    tune-term    tune    term
  runCase   "$1"    tune-key     tune    key
  runCase   "$1"    tune-woken   tune    woken
  runCase   "$1"    after-term   after   term
  runCase   "$1"    after-key    after   key
  runCase   "$1"    after-woken  after   woken
}

runCases pulseaudio
startPipewire
runCases pipewire
echo "ok: a frozen sound server holds nothing up"
