# Real sound servers (sourced by lib.sh): PulseAudio and PipeWire run as the
# test's user (they refuse root), with a private runtime folder; the saver
# runs as that user too; the checks of the recorded tune and of the run's
# timing against the recorder.

# soundSession: the test's user and the environment of a session with sound
# (no sound driver, server or configuration inherited).
soundSession() {
  unset SDL_AUDIODRIVER PULSE_SERVER PULSE_RUNTIME_PATH PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR ALSA_CONFIG_PATH
  makeTestUser sound
}

TICK_MS=$(awk 'BEGIN { printf "%.6f", 65536 / 1193182 * 1000 }')

# A sound server or recorder as the user in the background, made real-time
# (realtime): USER_PID is its process, ended at the end.
soundServer() {
  asUserBg "$@"
  realtime "$USER_PID"
  disown "$USER_PID" # ended at the end: no word of it from the shell
}

# The threads of a sound server or recorder run real-time, as rtkit lets them
# on a desktop: on a busy machine a plain thread that waits its turn misses
# the server's period of a few milliseconds, and the recording has a gap (or
# the server, late, asks the saver's stream for more than it holds). Only as
# root (CI's way); elsewhere they stay as they are. A watch in the
# background makes every thread of process PID real-time as it comes, for
# as long as the process lives (but thread BUT, when given): servers make
# their threads as they go, and PulseAudio, finding no rtkit, sets its own
# back to normal as it starts up.
realtime() {
  [ "$(id -u)" -eq 0 ] || return 0
  local pid=$1 but=${2:-}
  (
    while [ -d "/proc/$pid/task" ]; do
      for t in /proc/"$pid"/task/*; do
        t=${t##*/}
        [ "$t" != "$but" ] || continue
        read -r stat 2>/dev/null <"/proc/$pid/task/$t/stat" || continue
        stat=${stat##*) }
        # shellcheck disable=SC2086 # the fields are words
        set -- $stat
        [ "${39:-}" != 0 ] || chrt -f -p 40 "$t" >/dev/null 2>&1 || true
      done
      sleep 0.05
    done
  ) &
  track "$!"
}
# The same for the saver's threads but its main one (which draws): its audio
# threads come as the device opens, and PipeWire's data loop, which feeds the
# stream, bears the program's name, not a telling one.
saverRealtime() { realtime "$SAVER_PID" "$SAVER_PID"; }

# Until a socket appears, up to 10 s.
waitSocket() { waitFor 10 test -S "$1" || fail "no socket $1 within 10 s"; }

# The saver as the user on the X server, with extra VAR=VALUE settings;
# standard input the null device, output into files named after the run.
startUserSaver() {
  local name=$1
  shift
  userCommand
  "${USER_CMD[@]}" "DISPLAY=$DISPLAY" "$@" "$VOLTWING" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SAVER_PID=$!
  saverRealtime
}

# The realtime of the first present in a saver's standard error.
presentTime() { sed -n 's/.*first present .* realtime \([0-9.]*\).*/\1/p' "$1" | head -n 1; }

# The tune in raw 16-bit mono 48 kHz audio: four short F and a long F at
# 1397.17 Hz and a long E at 1319.89 Hz, within 1 Hz; each sounding part as
# long as its tone ticks and each in its place from the first sound, within
# 5 ms. Sounding parts: 115 (x4), 210, 262 ticks; they start 0, 131, 262, 393,
# 524 and 764 ticks after the first.
checkTune() {
  local raw=$1 label=$2
  "$TOOL" tones "$raw" >"$WORK/$label-tones.log"
  sed "s/^/$label: /" "$WORK/$label-tones.log"
  awk -v tick="$(awk 'BEGIN { printf "%.9f", 2048 / 1193182 * 1000 }')" -v label="$label" '
    function near(x, want, tolerance) { return x >= want - tolerance && x <= want + tolerance }
    $1 == "tone" { n++; start[n] = $2; length_[n] = $3; hz[n] = $4 }
    END {
      if (n != 6) { print label ": expected 6 tones, found " n; exit 1 }
      split("115 115 115 115 210 262", ticks, " ")
      split("0 131 262 393 524 764", place, " ")
      split("1397.17 1397.17 1397.17 1397.17 1397.17 1319.89", pitch, " ")
      bad = 0
      for (i = 1; i <= 6; i++) {
        if (!near(hz[i], pitch[i], 1)) { print label ": tone " i " is " hz[i] " Hz, not " pitch[i]; bad = 1 }
        if (!near(length_[i], ticks[i] * tick, 5)) {
          print label ": tone " i " lasts " length_[i] " ms, not " ticks[i] * tick; bad = 1
        }
        if (!near(start[i] - start[1], place[i] * tick, 5)) {
          print label ": tone " i " starts " start[i] - start[1] " ms after the first, not " place[i] * tick; bad = 1
        }
      }
      exit bad
    }' "$WORK/$label-tones.log" || fail "$label: the tune is wrong"
  echo "ok: $label: the tune, its pitches, lengths and places"
}

# The recorder's times of the first tone and the first bolt (the end of the
# splash's hold), in seconds.
recorderTimes() {
  "$RECORD" --seconds 8 --log - </dev/null >"$WORK/recorder.log"
  REC_TONE=$(grep -m1 '"event": "tone"' "$WORK/recorder.log" | sed 's/.*"t": \([0-9.]*\).*/\1/')
  REC_BOLT=$(grep -m1 '"event": "bolt"' "$WORK/recorder.log" | sed 's/.*"t": \([0-9.]*\).*/\1/')
  [ -n "$REC_TONE" ] && [ -n "$REC_BOLT" ] || fail "no tone or bolt in the recorder's log"
}

# The first bolt on the screen (the first change after the first picture) at
# the recorder's time, within one system tick, counted from a reference, and
# up to LATER_MS more where the run's time is known to have moved on:
# checkBolt LABEL WATCH_LOG REFERENCE_REALTIME RECORDER_SECONDS [LATER_MS]
# [early]: with "early", any time before that is accepted too.
checkBolt() {
  local label=$1 watch=$2 reference=$3 want=$4 later=${5:-0} early=${6:-} bolt
  bolt=$(awk '$1 == "change" { print $2; exit }' "$watch")
  [ -n "$bolt" ] || fail "$label: no bolt on the screen"
  awk -v bolt="$bolt" -v ref="$reference" -v want="$want" -v tick="$TICK_MS" -v later="$later" -v early="$early" \
    -v label="$label" 'BEGIN {
    got = (bolt - ref) * 1000; off = got - want * 1000
    printf "%s: first bolt %.1f ms after it, the recorder %.1f ms (%+.1f ms)\n", label, got, want * 1000, off
    exit ((early == "" && off < -tick) || off > later + tick)
  }' || fail "$label: the first bolt is more than a system tick ($TICK_MS ms) off$(
    awk -v l="$later" 'BEGIN { if (l > 0) printf " (the sound came %.1f ms late)", l }')"
}

# What a run is measured with: COMMAND... run as the test user records the
# sound into NAME.pipe (its messages in NAME-LOG.log), the test tool reads it
# into NAME.raw and NAME-onset.log, and the screen is watched into
# NAME-watch.log. Sets RECORDER, LISTENER and WATCHER.
# startRecording NAME LOG COMMAND...
startRecording() {
  local name=$1 log=$2
  shift 2
  mkfifo "$WORK/$name.pipe"
  "$TOOL" listen "$WORK/$name.raw" <"$WORK/$name.pipe" >"$WORK/$name-onset.log" &
  LISTENER=$!
  realtime "$LISTENER"
  userCommand
  "${USER_CMD[@]}" "$@" >"$WORK/$name.pipe" 2>"$WORK/$name-$log.log" &
  RECORDER=$!
  realtime "$RECORDER"
  track "$LISTENER" "$RECORDER"
  watchScreen "$name"
}

# The screen watched into NAME-watch.log; WATCHER is the watcher's process.
# The watcher and the X server run real-time, as the recorder does: they are
# what times the picture, and on a busy machine a plain process that waits its
# turn shows or sees a bolt late that the saver drew on time.
watchScreen() {
  "$TOOL" watch-change 30 >"$WORK/$1-watch.log" &
  WATCHER=$!
  track "$WATCHER"
  realtime "$WATCHER"
  if [ -z "${XVFB_REALTIME:-}" ]; then
    realtime "$XVFB_PID"
    XVFB_REALTIME=1
  fi
}

# startSinkClients NAME: on a PulseAudio server (or PipeWire's service of
# it), a stream that keeps the sink running at a low latency, as on a desktop
# that plays, then the recording of the sink's monitor as startRecording
# makes it. CLIENT_PID is the stream's process.
startSinkClients() {
  local name=$1
  soundServer "$WORK/$name-pacat.log" pacat --latency-msec=10 --rate=48000 --channels=1 --format=s16le --raw /dev/zero
  CLIENT_PID=$USER_PID
  lowLatency() {
    local latency
    latency=$({ asUser pactl list sinks || true; } | awk '$1 == "Latency:" { print $2; exit }')
    [ "${latency:-999999}" -lt 20000 ]
  }
  waitFor 10 lowLatency || true
  startRecording "$name" parec parec -d vw.monitor --rate=48000 --channels=1 --format=s16le --raw --latency-msec=10
  sleep 0.3
}

# A finished run checked: nothing on standard error, the tune in NAME.raw,
# and the first bolt against the recorder, counted from the first picture
# and from the first sound (NAME-onset.log), as TIMING says: both, sound,
# sound-not-late (from the first sound, only a late bolt is a fault) or none.
# checkRun NAME TIMING.
checkRun() {
  local name=$1 timing=$2
  quietStderr "$WORK/$name.err"
  checkTune "$WORK/$name.raw" "$name"
  local present onset
  present=$(presentTime "$WORK/$name.err")
  onset=$(awk '$1 == "onset" { print $2 }' "$WORK/$name-onset.log")
  awk -v p="$present" -v o="$onset" -v n="$name" 'BEGIN { printf "%s: first sound %.1f ms after the first picture\n", n, (o - p) * 1000 }'
  case $timing in
    both)
      # The run's time follows the sound: from the first picture the bolt is
      # later by as much as the sound started later than the recorder's (a
      # sound server slow to start a stream on a busy machine), never earlier.
      local soundLate
      soundLate=$(awk -v p="$present" -v o="$onset" -v t="$REC_TONE" 'BEGIN { l = (o - p - t) * 1000; print (l > 0 ? l : 0) }')
      checkBolt "$name: from the first picture" "$WORK/$name-watch.log" "$present" "$REC_BOLT" "$soundLate"
      ;;
  esac
  # The recorder's bolt after its first sound.
  local fromSound
  fromSound=$(awk -v b="$REC_BOLT" -v t="$REC_TONE" 'BEGIN { print b - t }')
  case $timing in
    both | sound) checkBolt "$name: from the first sound" "$WORK/$name-watch.log" "$onset" "$fromSound" ;;
    sound-not-late) checkBolt "$name: from the first sound" "$WORK/$name-watch.log" "$onset" "$fromSound" 0 early ;;
  esac
}

# True when the saver's SDL is version MAJOR.MINOR or newer (as its
# development files say: the saver loads the library they name).
sdlAtLeast() {
  local version
  version=$(pkg-config --modversion sdl2 2>/dev/null) || return 1
  awk -v v="$version" -v w="$1" 'BEGIN { split(v, a, "."); split(w, b, "."); exit !(a[1] > b[1] || (a[1] == b[1] && a[2] >= b[2])) }'
}

# PipeWire as the user, without a desktop session: a null sink "vw" from a
# configuration drop-in, WirePlumber to link the streams (it wants a session
# bus: a private dbus-daemon). BUS is the bus's setting for more programs,
# PIPEWIRE_PID the server's process.
startPipewire() {
  mkdir -p "$HOME_DIR/.config/pipewire/pipewire.conf.d"
  cat >"$HOME_DIR/.config/pipewire/pipewire.conf.d/voltwing-test.conf" <<'EOF'
context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "vw"
      node.description = "Voltwing test sink"
      media.class      = "Audio/Sink"
      audio.position   = [ MONO ]
      audio.rate       = 48000
      object.linger    = true
    }
  }
]
EOF
  ownedByUser "$HOME_DIR/.config"
  BUS="DBUS_SESSION_BUS_ADDRESS=unix:path=$RUNTIME/bus"
  soundServer "$WORK/dbus.log" dbus-daemon --session --nofork --address="unix:path=$RUNTIME/bus"
  waitSocket "$RUNTIME/bus"
  soundServer "$WORK/pipewire.log" "$BUS" pipewire
  PIPEWIRE_PID=$USER_PID
  waitSocket "$RUNTIME/pipewire-0"
  soundServer "$WORK/wireplumber.log" "$BUS" wireplumber
  sinkMade() { asUser pw-cli ls Node 2>/dev/null | grep 'node.name = "vw"' >/dev/null; }
  waitFor 10 sinkMade || fail "PipeWire did not make the null sink"
  kill -0 "$USER_PID" 2>/dev/null || fail "WirePlumber did not stay up"
}
