#!/usr/bin/env bash
# Who switches during the tune on PipeWire: the saver under Xvfb, through
# SDL's PipeWire driver and then through PipeWire's PulseAudio service
# (pipewire-pulse; SDL_AUDIODRIVER=pulseaudio, as the saver takes PipeWire's
# own driver beside it unless told), each thread's context switches a second
# (voluntary and not, /proc/PID/task/*/status) by its name over the tune, from
# 0.15 s to 1.85 s after the first picture. The saver's own thread is "voltwing"; SDL's
# audio thread and the sound library's loop threads have theirs. The goal is
# at most 100 a second in all, the saver's own thread no more than the tone
# changes it can tell apart.
# PulseAudio itself: bench/tune_cost.sh.
#
# Usage: bench/tune_threads.sh [BUILD]   (as root: the servers run as a user of their own)
source "$(dirname "$0")/../tests/e2e/lib.sh"
source "$(dirname "$0")/thread_switches.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
saverTest "$build/voltwing" "$build/tests/voltwing-e2e" "$build/voltwing-record"
soundSession
need pipewire wireplumber pw-cli dbus-daemon pipewire-pulse
startX 640x480
startPipewire


measureCase() {
  local name=$1
  shift
  startUserSaver "$name" "$@"
  waitPresent "$WORK/$name.err"
  mark
  at 0.15
  threadSwitches "$SAVER_PID" >"$WORK/$name.t0"
  local t0
  t0=$(date +%s%N)
  at 1.85
  threadSwitches "$SAVER_PID" >"$WORK/$name.t1"
  local t1
  t1=$(date +%s%N)
  echo "$name:"
  awk -v t="$((t1 - t0))" 'NR == FNR { a[$1] = $3; next }
    { d = ($3 - a[$1]) / (t / 1e9); all += d; printf "  %-16s %6.0f switches/s\n", $2, d }
    END { printf "  %-16s %6.0f switches/s\n", "(all)", all }' "$WORK/$name.t0" "$WORK/$name.t1"
  kill -TERM "$SAVER_PID"
  waitEnd "$SAVER_PID" 3
}

measureCase pipewire
soundServer "$WORK/pipewire-pulse.log" "$BUS" pipewire-pulse
waitSocket "$RUNTIME/pulse/native"
measureCase pipewire-pulse SDL_AUDIODRIVER=pulseaudio
