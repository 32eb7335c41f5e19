#!/usr/bin/env bash
# Measures the saver in a terminal (tmux, no graphical display), during a
# stretch of the main cycle from 10 s after the start on:
#   - the CPU time used per second of wall time (all threads, from
#     /proc/PID/task/*/schedstat), the saver's and, for comparison, tmux's;
#   - the bytes written to the terminal (tmux's pipe-pane), per second and per
#     bolt; the bolts of the stretch are counted on the simulated machine,
#     whose schedule is the real one (a caption every tenth bolt included).
# Goal: CPU under 1 % of one core; only changed cells written.
#
# Usage: bench/term_saver.sh [VOLTWING] [SIZE] [SECONDS]
#   VOLTWING  the binary (default: build/voltwing, built if missing);
#             voltwing-record is taken from the same folder
#   SIZE      the terminal, COLUMNSxROWS (default 160x48)
#   SECONDS   the length of the measurement (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

voltwing=$(realpath -m "${1:-build/voltwing}")
size=${2:-160x48}
seconds=${3:-60}
record=$(dirname "$voltwing")/voltwing-record
if [ ! -x "$voltwing" ] || [ ! -x "$record" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target voltwing voltwing-record
fi

work=$(mktemp -d /tmp/voltwing-term-bench-XXXXXX)
socket=$work/tmux.sock
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/pane.sh" <<'PANE'
unset DISPLAY WAYLAND_DISPLAY XSCREENSAVER_WINDOW SDL_VIDEODRIVER VOLTWING_TRACE_PRESENT
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
date +%s%N >"$1/start"
echo $$ >"$1/pid"
exec "$2" 2>"$1/err"
PANE

env -u DISPLAY -u WAYLAND_DISPLAY tmux -S "$socket" -f /dev/null \
  new-session -d -s bench -x "${size%x*}" -y "${size#*x}" "bash $work/pane.sh $work $voltwing"
tmux -S "$socket" pipe-pane -o -t bench "cat >$work/bytes"
for _ in $(seq 200); do [ -s "$work/pid" ] && break; sleep 0.05; done
saver=$(cat "$work/pid")
start=$(cat "$work/start")
server=$(tmux -S "$socket" display-message -p '#{pid}')

cpu_ns() {  # every thread's time on a CPU so far
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'
}
bytes() { stat -c %s "$work/bytes" 2>/dev/null || echo 0; }

sleep $(( 10 - ($(date +%s%N) - start) / 1000000000 ))
cpu0=$(cpu_ns "$saver")
tmux0=$(cpu_ns "$server")
bytes0=$(bytes)
wall0=$(date +%s%N)
sleep "$seconds"
cpu1=$(cpu_ns "$saver")
tmux1=$(cpu_ns "$server")
bytes1=$(bytes)
wall1=$(date +%s%N)
threads=$(ls /proc/"$saver"/task | wc -l)
hwm=$(awk '/VmHWM/ { print $2 }' /proc/"$saver"/status)
kill -TERM "$saver"
for _ in $(seq 100); do kill -0 "$saver" 2>/dev/null || break; sleep 0.05; done

# The bolts drawn between the two marks, on the simulated machine's schedule.
t0=$(awk -v a="$wall0" -v s="$start" 'BEGIN { printf "%.3f", (a - s) / 1e9 }')
t1=$(awk -v a="$wall1" -v s="$start" 'BEGIN { printf "%.3f", (a - s) / 1e9 }')
bolts=$("$record" --seconds "$(awk -v t="$t1" 'BEGIN { printf "%d", t + 2 }')" --log - </dev/null |
  awk -v a="$t0" -v b="$t1" -F'"t": ' '/"event": "bolt"/ { split($2, v, ","); if (v[1] >= a && v[1] < b) n++ } END { print n + 0 }')

echo "terminal $size (tmux), audio driver ${SDL_AUDIODRIVER:-dummy}, $(basename "$voltwing")"
awk -v c=$(( cpu1 - cpu0 )) -v w=$(( wall1 - wall0 )) -v s="$seconds" \
  'BEGIN { printf "main cycle: %.3f %% of one core (%.1f ms of CPU in %d s)\n", 100 * c / w, c / 1e6, s }'
awk -v c=$(( tmux1 - tmux0 )) -v w=$(( wall1 - wall0 )) \
  'BEGIN { printf "tmux server meanwhile: %.3f %% of one core\n", 100 * c / w }'
awk -v b=$(( bytes1 - bytes0 )) -v n="$bolts" -v w=$(( wall1 - wall0 )) -v c="${size%x*}" -v r="${size#*x}" \
  'BEGIN { printf "written: %d bytes, %.0f bytes/s, %d bolts, %.0f bytes per bolt (the terminal has %d cells)\n",
           b, b / (w / 1e9), n, n ? b / n : 0, c * r }'
echo "threads in the main cycle: $threads"
echo "peak memory (VmHWM): $(( hwm / 1024 )).$(( (hwm % 1024) * 10 / 1024 )) MiB"
