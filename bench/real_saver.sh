#!/usr/bin/env bash
# Measures the real saver under Xvfb:
#   - the time from start to the first presented splash, over several starts
#     (VOLTWING_TRACE_PRESENT=1 makes the saver print the wall-clock time of
#     its first present on standard error; the script compares it with the
#     moment it started the program);
#   - the CPU time used per second of wall time during a minute of the main
#     cycle (all threads, from /proc/PID/task/*/schedstat), which is the CPU
#     time of a bolt (one a second), and the wake-ups a second (voluntary
#     context switches of all threads, from /proc/PID/task/*/status);
#   - the peak memory, VmHWM.
# Goals: first splash within 30 ms at 1920x1080 and 60 ms at 3840x2160, CPU
# under 1 % of one core, one wake-up a second.
#
# Usage: bench/real_saver.sh [VOLTWING] [SCREEN] [SECONDS]
#   VOLTWING  the binary (default: build/voltwing, built if missing)
#   SCREEN    the Xvfb screen size (default 1920x1080)
#   SECONDS   the length of the CPU measurement (default 60)
# The sound goes to SDL's dummy driver unless SDL_AUDIODRIVER says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

voltwing=${1:-build/voltwing}
screen=${2:-1920x1080}
seconds=${3:-60}
source bench/xvfb_lib.sh
voltwing_binary "$voltwing"
start_xvfb "$screen"

# The wall-clock time of the first present, in ns, from the trace line.
present_ns() {
  local line
  for _ in $(seq 400); do
    line=$(grep -m1 "first present" "$1" 2>/dev/null || true)
    if [ -n "$line" ]; then
      awk '{ split($NF, t, "."); printf "%s%s\n", t[1], substr(t[2] "000000000", 1, 9) }' <<<"$line"
      return
    fi
    sleep 0.025
  done
  echo "no first present" >&2
  exit 1
}

cpu_ns() {  # every thread's time on a CPU so far
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

switches() {  # every thread's waits so far
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'
}

echo "screen $screen, audio driver $SDL_AUDIODRIVER, $(basename "$voltwing")"

# Start-up: a few starts, each ended by SIGTERM once the splash is up.
startups=()
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  VOLTWING_TRACE_PRESENT=1 "$voltwing" </dev/null >/dev/null 2>"$work/start$run.err" &
  child=$!
  shown=$(present_ns "$work/start$run.err")
  startups+=("$(( (shown - start) / 1000 ))")
  kill -TERM "$child"
  wait "$child" || true
  child=""
done
printf '%s\n' "${startups[@]}" | sort -n | awk '
  { v[NR] = $1 }
  END { printf "start to first splash: median %.1f ms (min %.1f, max %.1f, %d starts)\n", v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000, NR }'

# The main cycle: from 10 s on (after the tune and the splash hold).
VOLTWING_TRACE_PRESENT=1 "$voltwing" </dev/null >/dev/null 2>"$work/run.err" &
child=$!
present_ns "$work/run.err" >/dev/null
sleep 10
cpu0=$(cpu_ns "$child")
switches0=$(switches "$child")
wall0=$(date +%s%N)
sleep "$seconds"
cpu1=$(cpu_ns "$child")
switches1=$(switches "$child")
wall1=$(date +%s%N)
threads=$(ls /proc/"$child"/task | wc -l)
hwm=$(awk '/VmHWM/ { print $2 }' /proc/"$child"/status)
kill -TERM "$child"
status=0
wait "$child" || status=$?
child=""
awk -v c=$(( cpu1 - cpu0 )) -v w=$(( wall1 - wall0 )) -v s="$seconds" \
  'BEGIN { printf "main cycle: %.3f %% of one core (%.1f ms of CPU in %d s, %.2f ms a bolt)\n", 100 * c / w, c / 1e6, s, c / 1e6 / s }'
awk -v n=$(( switches1 - switches0 )) -v w=$(( wall1 - wall0 )) 'BEGIN { printf "wake-ups a second: %.2f\n", n / (w / 1e9) }'
echo "threads in the main cycle: $threads"
echo "peak memory (VmHWM): $(( hwm / 1024 )).$(( (hwm % 1024) * 10 / 1024 )) MiB"
echo "exit status on SIGTERM: $status"
