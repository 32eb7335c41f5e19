#!/usr/bin/env bash
# What the opening tune costs: the saver under Xvfb playing into a real
# PulseAudio server (a null sink, started here as a user of its own when run
# as root, since the server refuses root), its CPU time (all threads, from
# /proc/PID/task/*/schedstat) and its context switches (voluntary and not,
# all threads, from /proc/PID/task/*/status) per second, over the tune: from
# 0.15 s to 1.85 s after the first picture, and each thread's switches by its
# name (the saver's main thread is "voltwing"; SDL's audio thread, libpulse's
# and PipeWire's have their own). Several runs, the median shown.
# Goals: at most 1 % of a core and 100 switches a second.
#
# Usage: [LOW_LATENCY=0] bench/tune_cost.sh [VOLTWING] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

voltwing=${1:-build/voltwing}
runs=${2:-5}
source bench/xvfb_lib.sh
source bench/thread_switches.sh
voltwing_binary "$voltwing"
for c in pulseaudio pacat; do
  command -v "$c" >/dev/null || { echo "$c is not installed (scripts/install-deps.sh test)"; exit 1; }
done
start_xvfb 640x480

chmod 755 "$work"
mkdir -m 700 "$work/run" "$work/home"
cp "$voltwing" "$work/voltwing"
# The sound device is a module the saver loads from beside itself.
cp "$(dirname "$(readlink -f "$voltwing")")"/voltwing-*.so "$work/"
as_user=()
user=""
server=""
client=""
child=""
# Only what this script started, by its process id: other jobs may share the
# process table, and the user id too once the user is gone.
finish() {
  local pid
  for pid in $child $client $server; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$user" ] || userdel "$user" || echo "could not remove the user $user" >&2
  cleanup
}
trap finish EXIT
if [ "$(id -u)" -eq 0 ]; then
  user="vwbench-$$"
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  chown "$user:" "$work/run" "$work/home"
  as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
fi
session=(env -i "HOME=$work/home" "XDG_RUNTIME_DIR=$work/run" "PATH=/usr/bin:/bin" LANG=C.UTF-8)

"${as_user[@]}" "${session[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --load=module-native-protocol-unix --load="module-null-sink sink_name=vw rate=48000" >"$work/pulse.log" 2>&1 &
server=$!
for _ in $(seq 200); do [ -S "$work/run/pulse/native" ] && break; sleep 0.05; done
[ -S "$work/run/pulse/native" ] || { echo "PulseAudio did not start"; cat "$work/pulse.log"; exit 1; }
# Another stream keeps the sink running at a low latency, as on a desktop that
# plays: a fresh null sink would start the saver's stream up to two seconds late.
# LOW_LATENCY=0 leaves it out: the server then gives the saver's stream the
# large buffer it asks for.
if [ "${LOW_LATENCY:-1}" != 0 ]; then
  "${as_user[@]}" "${session[@]}" pacat --latency-msec=10 --rate=48000 --channels=1 --format=s16le --raw /dev/zero \
    >"$work/pacat.log" 2>&1 &
  client=$!
fi
sleep 1

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'
}
# Sleeps until the realtime T (seconds).
until_realtime() { sleep "$(awk -v t="$1" -v now="$(date +%s.%N)" 'BEGIN { d = t - now; printf "%.3f", (d > 0 ? d : 0) }')"; }

echo "PulseAudio null sink, $(basename "$voltwing"), the tune from 0.15 s to 1.85 s after the first picture"
results=()
for run in $(seq "$runs"); do
  "${as_user[@]}" "${session[@]}" "DISPLAY=$DISPLAY" VOLTWING_TRACE_PRESENT=1 "$work/voltwing" \
    </dev/null >/dev/null 2>"$work/run$run.err" &
  child=$!
  present=""
  for _ in $(seq 400); do
    present=$(sed -n 's/.*first present .* realtime \([0-9.]*\).*/\1/p' "$work/run$run.err" | head -n 1)
    [ -n "$present" ] && break
    sleep 0.01
  done
  [ -n "$present" ] || { echo "no picture"; exit 1; }
  until_realtime "$(awk -v p="$present" 'BEGIN { printf "%.6f", p + 0.15 }')"
  t0=$(date +%s%N); c0=$(cpu_ns "$child"); s0=$(switches "$child")
  threadSwitches "$child" >"$work/threads0"
  until_realtime "$(awk -v p="$present" 'BEGIN { printf "%.6f", p + 1.85 }')"
  t1=$(date +%s%N); c1=$(cpu_ns "$child"); s1=$(switches "$child")
  threadSwitches "$child" >"$work/threads1"
  # Each thread's switches a second (a thread born during the span counts from 0).
  awk -v t="$((t1 - t0))" 'NR == FNR { a[$1] = $3; next } { printf "  %-16s %6.0f switches/s\n", $2, ($3 - a[$1]) / (t / 1e9) }' \
    "$work/threads0" "$work/threads1"
  kill -TERM "$child"
  wait "$child" || true
  child=""
  results+=("$(awk -v t="$((t1 - t0))" -v c="$((c1 - c0))" -v s="$((s1 - s0))" \
    'BEGIN { printf "%.2f %.0f", c / t * 100, s / (t / 1e9) }')")
  echo "run $run: ${results[-1]% *} % CPU, ${results[-1]#* } switches/s"
done
printf '%s\n' "${results[@]}" | sort -n -k1 | awk '{ cpu[NR] = $1 } END { printf "median CPU %.2f %% of a core\n", cpu[int((NR + 1) / 2)] }'
printf '%s\n' "${results[@]}" | sort -n -k2 | awk '{ sw[NR] = $2 } END { printf "median switches %d a second\n", sw[int((NR + 1) / 2)] }'
