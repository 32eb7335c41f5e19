#!/usr/bin/env bash
# Compares the real saver with two hacks of Debian's xscreensaver-data (deco
# and popsquares, run with -window) side by side: the three run at the same
# time, each on an Xvfb server of its own at the same screen size, and are
# measured over the same span of wall time, the saver in its main cycle.
#
# From the kernel's counters of every thread (/proc/PID/task/*):
#   wake/s     voluntary context switches per second (status): how often the
#              client went to sleep and was woken again
#   slices/s   timeslices per second (schedstat field 3)
#   CPU %      run time per wall time, in percent of one core (schedstat
#              field 1, nanoseconds), of the client alone, and of the client
#              together with its X server
#   peak KiB   the client's VmHWM
# Goal: the saver at most 2 wake-ups a second and at most half the CPU of the
# lower of the two hacks, alone and with the server.
#
# Then, one at a time:
#   peak memory      VmHWM of the saver and deco at 1920x1080 and 3840x2160,
#                    and of the saver and tty-clock in an 80x24 terminal (tmux)
#   libraries        the shared objects mapped by the saver on X11 with sound
#                    and silent (VOLTWING_SILENT=1), in the terminal, and on
#                    Wayland (sway's headless backend, bench/wayland_footprint.sh,
#                    when run as root with sway installed), beside deco's and
#                    tty-clock's
#   first splash     start to the first picture (VOLTWING_TRACE_PRESENT), at
#                    1920x1080 and 3840x2160, the median of 5 starts
#   the tune         CPU and voluntary switches a second of the saver over the
#                    first 1.8 s of the tune (SDL_AUDIODRIVER, dummy unless set)
#   pixels per bolt  window pixels sent against window pixels changed, from
#                    build/bench/voltwing_bench (boltPixelsSent) when built
#
# Usage: bench/peer_compare.sh [SECONDS] [SCREEN]   (defaults 60, 1280x1024)
# VOLTWING names the saver binary (default build/voltwing, built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
screen=${2:-1280x1024}
voltwing=${VOLTWING:-build/voltwing}
hacks=/usr/libexec/xscreensaver
source bench/xvfb_lib.sh
voltwing_binary "$voltwing"
for h in deco popsquares; do
  [ -x "$hacks/$h" ] || { echo "peer_compare: $hacks/$h missing (xscreensaver-data)" >&2; exit 1; }
done

names=(voltwing deco popsquares)
declare -A server client
stop_all() {
  local p
  for p in "${client[@]}" "${server[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  cleanup
}
trap stop_all EXIT

# NAME: an Xvfb of its own, through the shared set-up.
own_server() {
  xvfb=""
  start_xvfb "$screen"
  server[$1]=$xvfb
  xvfb=""
}

# "run-ns timeslices voluntary-switches" of a process, all its threads.
counters() {
  local ns_slices switches
  ns_slices=$(cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1; s += $3 } END { printf "%.0f %.0f", n, s }')
  switches=$(cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { v += $2 } END { printf "%.0f", v }')
  echo "$ns_slices $switches"
}

for name in "${names[@]}"; do
  own_server "$name"
  case $name in
    voltwing) cmd=("$voltwing") ;;
    *) cmd=("$hacks/$name" -window) ;;
  esac
  "${cmd[@]}" </dev/null >/dev/null 2>"$work/$name.err" &
  client[$name]=$!
done

# The saver's main cycle begins after the splash (about 7 s).
sleep 10
declare -A c0 s0 t0
for name in "${names[@]}"; do
  kill -0 "${client[$name]}" 2>/dev/null || { echo "peer_compare: $name exited early" >&2; cat "$work/$name.err" >&2; exit 1; }
done
start=$(date +%s%N)
for name in "${names[@]}"; do
  c0[$name]=$(counters "${client[$name]}")
  s0[$name]=$(counters "${server[$name]}")
done
sleep "$seconds"
end=$(date +%s%N)

printf "%-12s %8s %9s %10s %14s %10s\n" program "wake/s" "slices/s" "CPU %" "CPU % with X" "peak KiB"
for name in "${names[@]}"; do
  c1=$(counters "${client[$name]}")
  s1=$(counters "${server[$name]}")
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/${client[$name]}/status")
  awk -v n="$name" -v a="${c0[$name]}" -v b="$c1" -v x="${s0[$name]}" -v y="$s1" -v m="$hwm" \
    -v wall="$(( end - start ))" '
    BEGIN {
      split(a, ca, " "); split(b, cb, " "); split(x, sa, " "); split(y, sb, " ")
      w = wall / 1e9
      printf "%-12s %8.2f %9.2f %10.4f %14.4f %10d\n", n, (cb[3] - ca[3]) / w, (cb[2] - ca[2]) / w,
        100 * (cb[1] - ca[1]) / wall, 100 * (cb[1] - ca[1] + sb[1] - sa[1]) / wall, m
    }'
done
echo "($seconds s side by side, one Xvfb $screen each, $(nproc) cores, $(date -u +%Y-%m-%d))"
for name in "${names[@]}"; do
  kill -TERM "${client[$name]}" "${server[$name]}" 2>/dev/null || true
  wait "${client[$name]}" "${server[$name]}" 2>/dev/null || true
done
client=()
server=()

# The shared objects a process has mapped, counted by path.
libraries() { awk '$6 ~ /\.so/ { print $6 }' "/proc/$1/maps" | sort -u | wc -l; }
peak() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

# NAME SCREEN SECONDS COMMAND...: on an Xvfb of its own, COMMAND's peak
# memory and libraries after SECONDS.
measure_x() {
  local name=$1 size=$2 wait=$3
  shift 3
  xvfb=""
  start_xvfb "$size"
  "$@" </dev/null >/dev/null 2>"$work/$name.err" &
  child=$!
  sleep "$wait"
  echo "$name $size $(peak "$child") $(libraries "$child")"
  kill -TERM "$child"
  wait "$child" 2>/dev/null || true
  child=""
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
}

echo
printf "%-22s %-10s %10s %10s\n" program screen "peak KiB" libraries
for size in 1920x1080 3840x2160; do
  measure_x voltwing "$size" 12 "$voltwing" | awk '{ printf "%-22s %-10s %10d %10d\n", $1, $2, $3, $4 }'
  measure_x voltwing-silent "$size" 12 env VOLTWING_SILENT=1 "$voltwing" |
    awk '{ printf "%-22s %-10s %10d %10d\n", $1, $2, $3, $4 }'
  measure_x deco "$size" 12 "$hacks/deco" -window | awk '{ printf "%-22s %-10s %10d %10d\n", $1, $2, $3, $4 }'
done

# In an 80x24 terminal: the saver and tty-clock, each in a tmux of its own.
term_peak() {
  local name=$1 socket="$work/$1.sock"
  shift
  cat >"$work/$name.sh" <<PANE
echo \$\$ >"$work/$name.pid"
exec "\$@" 2>/dev/null
PANE
  env -u DISPLAY -u WAYLAND_DISPLAY tmux -S "$socket" -f /dev/null new-session -d -s bench -x 80 -y 24 \
    bash "$work/$name.sh" "$@"
  for _ in $(seq 200); do [ -s "$work/$name.pid" ] && break; sleep 0.05; done
  local pid
  pid=$(cat "$work/$name.pid")
  sleep 12
  printf "%-22s %-10s %10d %10d\n" "$name" 80x24 "$(peak "$pid")" "$(libraries "$pid")"
  tmux -S "$socket" kill-server 2>/dev/null || true
}
term_peak voltwing-terminal "$(readlink -f "$voltwing")"
if command -v tty-clock >/dev/null; then term_peak tty-clock tty-clock -s; fi

# On Wayland (a test user's sway session), silent and with sound.
if [ "$(id -u)" -eq 0 ] && command -v sway >/dev/null; then
  echo
  WESTON=0 bash bench/wayland_footprint.sh "$(dirname "$voltwing")" 5 1920x1080 3840x2160 2>/dev/null
fi

# Start to the first picture, the median of five starts.
echo
for size in 1920x1080 3840x2160; do
  xvfb=""
  start_xvfb "$size"
  times=()
  for _ in 1 2 3 4 5; do
    VOLTWING_TRACE_PRESENT=1 "$voltwing" </dev/null >/dev/null 2>"$work/first.err" &
    child=$!
    for _ in $(seq 100); do grep -q "first present" "$work/first.err" && break; sleep 0.05; done
    times+=("$(sed -n 's/.*first present \([0-9.]*\) ms.*/\1/p' "$work/first.err")")
    kill -TERM "$child"
    wait "$child" 2>/dev/null || true
    child=""
  done
  printf "first splash at %-10s %8s ms (median of %s)\n" "$size" \
    "$(printf "%s\n" "${times[@]}" | sort -n | sed -n 3p)" "$(echo "${times[@]}")"
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
done

# The tune: from the first picture, 1.8 s.
xvfb=""
start_xvfb 1920x1080
VOLTWING_TRACE_PRESENT=1 "$voltwing" </dev/null >/dev/null 2>"$work/tune.err" &
child=$!
for _ in $(seq 100); do grep -q "first present" "$work/tune.err" && break; sleep 0.05; done
a=$(counters "$child")
t0=$(date +%s%N)
sleep 1.8
b=$(counters "$child")
t1=$(date +%s%N)
awk -v a="$a" -v b="$b" -v wall="$((t1 - t0))" -v driver="${SDL_AUDIODRIVER}" 'BEGIN {
  split(a, x, " "); split(b, y, " ")
  printf "\nthe tune (%s): CPU %.2f %%, %.0f switches/s\n", driver, 100 * (y[1] - x[1]) / wall, (y[3] - x[3]) / (wall / 1e9)
}'
kill -TERM "$child"
wait "$child" 2>/dev/null || true
child=""

# Pixels sent per bolt against pixels changed.
bench_binary=$(dirname "$voltwing")/bench/voltwing_bench
if [ -x "$bench_binary" ]; then
  echo
  "$bench_binary" --benchmark_filter=boltPixelsSent 2>/dev/null | awk '/^boltPixelsSent/ {
    for (i = 1; i <= NF; i++) if ($i ~ /=/) { split($i, kv, "="); v[kv[1]] = kv[2] }
    printf "%-28s sent/changed %s (one box: %s), sent %s, changed %s per bolt\n", $1, v["sentPerChanged"],
      v["boxPerChanged"], v["sentPerBolt"], v["changedPerBolt"]
  }'
fi
