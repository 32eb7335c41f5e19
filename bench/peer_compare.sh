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
