#!/usr/bin/env bash
# Compares the real saver with two hacks of Debian's xscreensaver-data (deco
# and popsquares, run with -window) in the same Xvfb set-up, one after the
# other on this machine: CPU time per second of wall time over a run of the
# main cycle, and peak memory (VmHWM). Goal: Voltwing below both on CPU.
#
# Usage: bench/peer_compare.sh [SECONDS] [SCREEN]   (defaults 60, 1920x1080)
# VOLTWING names the saver binary (default build/voltwing, built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
screen=${2:-1920x1080}
voltwing=${VOLTWING:-build/voltwing}
hacks=/usr/libexec/xscreensaver
source bench/xvfb_lib.sh
voltwing_binary "$voltwing"
for h in deco popsquares; do
  [ -x "$hacks/$h" ] || { echo "peer_compare: $hacks/$h missing (xscreensaver-data)" >&2; exit 1; }
done
start_xvfb "$screen"

# Runs one program for the measured span after a settling time and prints
# "name cpu-percent peak-KiB".
measure() {
  local name=$1 settle=$2
  shift 2
  "$@" </dev/null >/dev/null 2>"$work/$name.err" &
  child=$!
  sleep "$settle"
  kill -0 "$child" 2>/dev/null || { echo "peer_compare: $name exited early" >&2; cat "$work/$name.err" >&2; exit 1; }
  local c0 t0 c1 t1 hwm
  c0=$(cpu_of "$child"); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(cpu_of "$child"); t1=$(date +%s.%N)
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$child/status")
  kill -TERM "$child" 2>/dev/null || true
  wait "$child" 2>/dev/null || true
  child=""
  awk -v n="$name" -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v m="$hwm" \
    'BEGIN { printf "%-12s %8.3f %10d\n", n, 100 * (c1 - c0) / (t1 - t0), m }'
}

printf "%-12s %8s %10s\n" program "CPU %" "peak KiB"
# The saver is measured in its main cycle, after the splash (about 7 s).
measure voltwing 10 "$voltwing"
measure deco 3 "$hacks/deco" -window
measure popsquares 3 "$hacks/popsquares" -window
echo "($seconds s each, Xvfb $screen, $(nproc) cores, $(date -u +%Y-%m-%d))"
