# Shared by the end-to-end tests of the saver on real sound servers, on top of
# lib.sh: a user for the servers (PulseAudio and PipeWire refuse root; as root
# the test makes a system user and removes it at the end, else it runs them as
# itself), a private runtime folder, the saver run as that user, and the
# checks of the recorded tune and of the run's timing against the recorder.
# Usage: source sound_lib.sh "$@" (voltwing, voltwing-e2e, voltwing-record).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
unset SDL_AUDIODRIVER PULSE_SERVER PULSE_RUNTIME_PATH PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR ALSA_CONFIG_PATH

# Skips the test when a program it needs is not installed.
need() {
  local c
  for c in "$@"; do
    if ! command -v "$c" >/dev/null; then
      echo "skipped: $c is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
}

TICK_MS=$(awk 'BEGIN { printf "%.6f", 65536 / 1193182 * 1000 }')
SOUND_USER=""
CREATED_USER=0
USER_PIDS=()

sound_cleanup() {
  local p
  for p in "${USER_PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  if [ "$CREATED_USER" = 1 ]; then
    pkill -KILL -U "$SOUND_USER" 2>/dev/null || true
    for _ in $(seq 20); do pgrep -U "$SOUND_USER" >/dev/null || break; sleep 0.05; done
    userdel "$SOUND_USER" 2>/dev/null || true
  fi
}
trap 'status=$?; set +e; sound_cleanup; (exit $status); cleanup' EXIT

# The folders the user's servers and the saver share, readable for the user;
# the saver is copied there, since the build may lie where the user cannot go.
chmod 755 "$WORK"
RUN="$WORK/run"
UHOME="$WORK/home"
mkdir -m 700 "$RUN" "$UHOME"
cp "$VOLTWING" "$WORK/voltwing"
# The sound device is a module the saver loads from beside itself.
cp "$(dirname "$(readlink -f "$VOLTWING")")/voltwing-sdl-audio.so" "$WORK/"
cp "$HERE/lsan.supp" "$WORK/lsan.supp"
chmod 644 "$WORK/lsan.supp"
AS_USER=()
if [ "$(id -u)" -eq 0 ]; then
  SOUND_USER="vwsound-$$"
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SOUND_USER" ||
    fail "could not create the user $SOUND_USER"
  CREATED_USER=1
  chown "$SOUND_USER:" "$RUN" "$UHOME"
  AS_USER=(setpriv --reuid="$SOUND_USER" --regid="$SOUND_USER" --clear-groups)
fi
USER_ENV=(env -i "HOME=$UHOME" "XDG_RUNTIME_DIR=$RUN" "PATH=/usr/bin:/bin" LANG=C.UTF-8
  "LSAN_OPTIONS=suppressions=$WORK/lsan.supp:print_suppressions=0")
for v in ASAN_OPTIONS UBSAN_OPTIONS; do
  if [ -n "${!v:-}" ]; then USER_ENV+=("$v=${!v}"); fi
done

# A command as the user, in the private session (no display).
as_user() { "${AS_USER[@]}" "${USER_ENV[@]}" "$@"; }
# The same in the background: USER_PID is its process (setpriv and env exec
# it), killed at the end.
as_user_bg() {
  local out=$1
  shift
  "${AS_USER[@]}" "${USER_ENV[@]}" "$@" >"$out" 2>&1 &
  USER_PID=$!
  USER_PIDS+=("$USER_PID")
  realtime "$USER_PID"
  disown "$USER_PID"  # killed at the end: no word of it from the shell
}

# The threads of a sound server or recorder run real-time, as rtkit lets them
# on a desktop: on a busy machine a plain thread that waits its turn misses
# the server's period of a few milliseconds, and the recording has a gap. Only
# as root (CI's way); elsewhere they stay as they are.
realtime() {
  [ "$(id -u)" -eq 0 ] || return 0
  chrt -f -a -p 40 "$1" >/dev/null 2>&1 || true
}
# The same for the saver's threads but its main one (which draws): its audio
# threads come as the device opens, one after the other, and PipeWire's data
# loop, which feeds the stream, bears the program's name, not a telling one.
# So every new thread is made real-time for the first three seconds, in the
# background, since some tests act early in the tune.
saver_realtime() {
  [ "$(id -u)" -eq 0 ] || return 0
  local pid=$SAVER_PID
  (
    declare -A done_=()
    for _ in $(seq 150); do
      for t in /proc/"$pid"/task/*; do
        t=${t##*/}
        if [ "$t" != "$pid" ] && [ -z "${done_[$t]:-}" ] && chrt -f -p 40 "$t" >/dev/null 2>&1; then
          done_[$t]=1
        fi
      done
      sleep 0.02
    done
  ) &
  EXTRA_PIDS+=("$!")
}

# Until a socket appears, up to 10 s.
wait_socket() {
  local i
  for i in $(seq 200); do
    [ -S "$1" ] && return 0
    sleep 0.05
  done
  fail "no socket $1 within 10 s"
}

# The saver as the user on the X server, with extra VAR=VALUE settings;
# standard input the null device, output into files named after the run.
start_user_saver() {
  local name=$1
  shift
  "${AS_USER[@]}" "${USER_ENV[@]}" "DISPLAY=$DISPLAY" VOLTWING_TRACE_PRESENT=1 "$@" "$WORK/voltwing" \
    </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SAVER_PID=$!
  saver_realtime
}

# The realtime of the first present in a saver's standard error.
present_time() { sed -n 's/.*first present .* realtime \([0-9.]*\).*/\1/p' "$1" | head -n 1; }

# The tune in raw 16-bit mono 48 kHz audio: four short F and a long F at
# 1397.17 Hz and a long E at 1319.89 Hz, within 1 Hz; each sounding part as
# long as its tone ticks and each in its place from the first sound, within
# 5 ms. Sounding parts: 115 (x4), 210, 262 ticks; they start 0, 131, 262, 393,
# 524 and 764 ticks after the first.
check_tune() {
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
recorder_times() {
  "$RECORD" --seconds 8 --log - </dev/null >"$WORK/recorder.log"
  REC_TONE=$(grep -m1 '"event": "tone"' "$WORK/recorder.log" | sed 's/.*"t": \([0-9.]*\).*/\1/')
  REC_BOLT=$(grep -m1 '"event": "bolt"' "$WORK/recorder.log" | sed 's/.*"t": \([0-9.]*\).*/\1/')
  [ -n "$REC_TONE" ] && [ -n "$REC_BOLT" ] || fail "no tone or bolt in the recorder's log"
}

# The first bolt on the screen (the first change after the first picture) at
# the recorder's time, within one system tick, counted from a reference:
# check_bolt LABEL WATCH_LOG REFERENCE_REALTIME RECORDER_SECONDS.
check_bolt() {
  local label=$1 watch=$2 reference=$3 want=$4 bolt
  bolt=$(awk '$1 == "change" { print $2; exit }' "$watch")
  [ -n "$bolt" ] || fail "$label: no bolt on the screen"
  awk -v bolt="$bolt" -v ref="$reference" -v want="$want" -v tick="$TICK_MS" -v label="$label" 'BEGIN {
    got = (bolt - ref) * 1000; off = got - want * 1000
    printf "%s: first bolt %.1f ms after it, the recorder %.1f ms (%+.1f ms)\n", label, got, want * 1000, off
    exit (off < -tick || off > tick)
  }' || fail "$label: the first bolt is more than a system tick ($TICK_MS ms) off"
}

# What a run is measured with: COMMAND... run as the test user records the
# sound into NAME.pipe (its messages in NAME-LOG.log), the test tool reads it
# into NAME.raw and NAME-onset.log, and the screen is watched into
# NAME-watch.log. Sets RECORDER, LISTENER and WATCHER.
# start_recording NAME LOG COMMAND...
start_recording() {
  local name=$1 log=$2
  shift 2
  mkfifo "$WORK/$name.pipe"
  "$TOOL" listen "$WORK/$name.raw" <"$WORK/$name.pipe" >"$WORK/$name-onset.log" &
  LISTENER=$!
  "${AS_USER[@]}" "${USER_ENV[@]}" "$@" >"$WORK/$name.pipe" 2>"$WORK/$name-$log.log" &
  RECORDER=$!
  USER_PIDS+=("$RECORDER")
  realtime "$RECORDER"
  "$TOOL" watch-change 30 >"$WORK/$name-watch.log" &
  WATCHER=$!
  EXTRA_PIDS+=("$LISTENER" "$WATCHER")
}

# On a PulseAudio server (or PipeWire's service of it): a stream that keeps
# the sink running at a low latency, as on a desktop that plays, then the
# recording of the sink's monitor as start_recording makes it. CLIENT_PID is
# the stream's process. start_sink_clients NAME.
start_sink_clients() {
  local name=$1 latency
  as_user_bg "$WORK/$name-pacat.log" pacat --latency-msec=10 --rate=48000 --channels=1 --format=s16le --raw /dev/zero
  CLIENT_PID=$USER_PID
  for _ in $(seq 100); do
    latency=$({ as_user pactl list sinks || true; } | awk '$1 == "Latency:" { print $2; exit }')
    [ "${latency:-999999}" -lt 20000 ] && break
    sleep 0.1
  done
  start_recording "$name" parec parec -d vw.monitor --rate=48000 --channels=1 --format=s16le --raw --latency-msec=10
  sleep 0.3
}

# A finished run checked: nothing on standard error, the tune in NAME.raw,
# and the first bolt against the recorder, counted from the first picture
# and from the first sound (NAME-onset.log), as TIMING says: both, sound
# or none. check_run NAME TIMING.
check_run() {
  local name=$1 timing=$2
  quiet_stderr "$WORK/$name.err"
  check_tune "$WORK/$name.raw" "$name"
  local present onset
  present=$(present_time "$WORK/$name.err")
  onset=$(awk '$1 == "onset" { print $2 }' "$WORK/$name-onset.log")
  awk -v p="$present" -v o="$onset" -v n="$name" 'BEGIN { printf "%s: first sound %.1f ms after the first picture\n", n, (o - p) * 1000 }'
  case $timing in
    both)
      check_bolt "$name: from the first picture" "$WORK/$name-watch.log" "$present" "$REC_BOLT"
      ;;
  esac
  case $timing in
    both | sound)
      check_bolt "$name: from the first sound" "$WORK/$name-watch.log" "$onset" \
        "$(awk -v b="$REC_BOLT" -v t="$REC_TONE" 'BEGIN { print b - t }')"
      ;;
  esac
}

# PipeWire as the user, without a desktop session: a null sink "vw" from a
# configuration drop-in, WirePlumber to link the streams (it wants a session
# bus: a private dbus-daemon). BUS is the bus's setting for more programs.
start_pipewire() {
  mkdir -p "$UHOME/.config/pipewire/pipewire.conf.d"
  cat >"$UHOME/.config/pipewire/pipewire.conf.d/voltwing-test.conf" <<'EOF'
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
  [ -z "$SOUND_USER" ] || chown -R "$SOUND_USER:" "$UHOME/.config"
  BUS="DBUS_SESSION_BUS_ADDRESS=unix:path=$RUN/bus"
  as_user_bg "$WORK/dbus.log" dbus-daemon --session --nofork --address="unix:path=$RUN/bus"
  wait_socket "$RUN/bus"
  as_user_bg "$WORK/pipewire.log" "$BUS" pipewire
  wait_socket "$RUN/pipewire-0"
  as_user_bg "$WORK/wireplumber.log" "$BUS" wireplumber
  for _ in $(seq 100); do
    as_user pw-cli ls Node 2>/dev/null | grep 'node.name = "vw"' >/dev/null && break
    sleep 0.1
  done
  as_user pw-cli ls Node | grep 'node.name = "vw"' >/dev/null || fail "PipeWire did not make the null sink"
  kill -0 "$USER_PID" 2>/dev/null || fail "WirePlumber did not stay up"
}
