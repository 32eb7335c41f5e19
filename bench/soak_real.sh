#!/usr/bin/env bash
# A long real run of the saver under Xvfb: CPU per second of wall time and
# resident memory sampled every INTERVAL seconds, to show that both stay flat.
#
# Usage: bench/soak_real.sh [MINUTES] [INTERVAL]   (defaults 10 and 30)
# VOLTWING names the saver binary (default build/voltwing, built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
interval=${2:-30}
voltwing=${VOLTWING:-build/voltwing}
source bench/xvfb_lib.sh
voltwing_binary "$voltwing"
start_xvfb 1920x1080

"$voltwing" </dev/null >/dev/null 2>"$work/err" &
child=$!
saver=$child
rss_of() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }

sleep 10  # past the splash and the tune
printf "%8s %8s %10s\n" minute "CPU %" "RSS KiB"
samples=$(( minutes * 60 / interval ))
min_rss="" max_rss=0 max_cpu=0
c0=$(cpu_of "$saver"); t0=$(date +%s.%N)
for i in $(seq "$samples"); do
  sleep "$interval"
  kill -0 "$saver" 2>/dev/null || { echo "soak: the saver ended" >&2; cat "$work/err" >&2; exit 1; }
  c1=$(cpu_of "$saver"); t1=$(date +%s.%N); rss=$(rss_of "$saver")
  cpu=$(awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.3f", 100 * (b - a) / (e - s) }')
  awk -v m="$(( i * interval ))" -v c="$cpu" -v r="$rss" 'BEGIN { printf "%8.1f %8s %10d\n", m / 60, c, r }'
  [ -z "$min_rss" ] || [ "$rss" -lt "$min_rss" ] && min_rss=$rss
  [ "$rss" -gt "$max_rss" ] && max_rss=$rss
  max_cpu=$(awk -v a="$max_cpu" -v b="$cpu" 'BEGIN { print (b > a) ? b : a }')
  c0=$c1; t0=$t1
done
echo "RSS range $min_rss-$max_rss KiB, highest CPU $max_cpu % of a core over $minutes min"
