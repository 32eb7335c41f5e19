#!/usr/bin/env bash
# Without a sound it can use the saver runs silent with the same timing (the
# first bolt at the recorder's time after the first picture, within one
# system tick) and prints nothing: no library's complaint on standard error.
#
#   no-server        no sound card, no server: ALSA finds no default device
#   alsa-asked       SDL_AUDIODRIVER=alsa set by the user, no sound card
#   server-gone      a PulseAudio socket whose server was killed
#   server-refuses   a PulseAudio server that turns the saver away (a client
#                    of another user, without the server's cookie; as root)
#   not-our-session  XDG_RUNTIME_DIR of another user (as after su)
#   silent           VOLTWING_SILENT=1
source "$(dirname "$0")/lib.sh"
saverTest "$@"
soundSession
[ ! -e /dev/snd ] || echo "note: this machine has a sound card; the cases meant without one may play"
startX 640x480
recorderTimes
mkdir -m 700 "$WORK/other-home"
ownedByUser "$WORK/other-home"

runCase() {
  local name=$1
  shift
  watchScreen "$name"
  if [ "${1:-}" = --as-me ]; then
    shift
    env -u SDL_AUDIODRIVER "$@" "$VOLTWING" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
    SAVER_PID=$!
  else
    startUserSaver "$name" "$@"
  fi
  waitPresent "$WORK/$name.err"
  markPresent "$WORK/$name.err"
  at 7.6
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS"
  kill "$WATCHER" 2>/dev/null || true
  wait "$WATCHER" 2>/dev/null || true
  quietStderr "$WORK/$name.err"
  [ ! -s "$WORK/$name.out" ] || fail "$name: output on standard output"
  checkBolt "$name: from the first picture" "$WORK/$name-watch.log" "$(presentTime "$WORK/$name.err")" "$REC_BOLT"
  echo "ok: $name"
}

runCase no-server
runCase alsa-asked SDL_AUDIODRIVER=alsa
runCase silent VOLTWING_SILENT=1
# Another user's session without a server in it.
if [ -z "$TEST_USER" ]; then runCase not-our-session --as-me XDG_RUNTIME_DIR=/; fi

need pulseaudio

soundServer "$WORK/pulseaudio.log" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --load=module-native-protocol-unix --load="module-null-sink sink_name=vw rate=48000"
server=$USER_PID
waitSocket "$RUNTIME/pulse/native"
# As root, another user's session: the user's folder with the user's server in
# it, and that server named outright, which turns the saver away as
# PulseAudio does a client of another user without its cookie.
if [ -n "$TEST_USER" ]; then
  runCase not-our-session --as-me "XDG_RUNTIME_DIR=$RUNTIME" "HOME=$HOME_DIR"
  runCase server-refuses --as-me "PULSE_SERVER=unix:$RUNTIME/pulse/native" "HOME=$WORK/other-home" \
    XDG_RUNTIME_DIR=/nonexistent
  grep -qi "denied access" "$WORK/pulseaudio.log" || fail "server-refuses: the server did not turn the saver away"
else
  echo "note: server-refuses needs root (a user of another id); not run"
fi
kill -KILL "$server"
sleep 0.2
[ -S "$RUNTIME/pulse/native" ] || fail "the killed server took its socket away"
runCase server-gone
echo "ok: silent and quiet without a sound it can use"
