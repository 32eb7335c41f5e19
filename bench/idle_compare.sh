#!/usr/bin/env bash
# The idle companion's cost while it waits, beside swayidle: both follow
# the same headless sway (and the companion also a private Xvfb's screen
# saver) with an idle time longer than the measurement, so that nothing
# happens; over SECONDS the script counts each one's wake-ups (voluntary
# context switches, from /proc/PID/status) and CPU time (utime + stime,
# /proc/PID/stat). Goal: at most one wake-up a minute, no measurable CPU.
#
# usage: bench/idle_compare.sh [VOLTWING_IDLE] [SECONDS]   (default: build/voltwing-idle, 600)
# As root, sway runs as a user the script makes (and removes) for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
idle=$(readlink -f "${1:-build/voltwing-idle}")
seconds=${2:-600}
for tool in sway swayidle Xvfb xset; do
  command -v "$tool" >/dev/null || { echo "idle_compare: $tool is not installed" >&2; exit 1; }
done
[ -x "$idle" ] || { echo "idle_compare: $idle is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/vw-idle-bench.XXXXXX)
chmod 755 "$work"
user=""
run=()
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  if [ -n "$user" ]; then
    for p in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
    sleep 0.2
    userdel "$user" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then
  user="vw-idlebench-$$"
  useradd --system --user-group --no-create-home --home-dir "$work" --shell /usr/sbin/nologin "$user"
  run=(setpriv "--reuid=$(id -u "$user")" "--regid=$(id -g "$user")" --clear-groups)
fi
runtime="$work/run"
mkdir -m 700 "$runtime"
[ -z "$user" ] || chown "$user:" "$runtime"
printf 'output HEADLESS-1 resolution 640x480\nxwayland disable\n' >"$work/sway.conf"
base=(env -i "HOME=$work" PATH=/usr/bin:/bin "XDG_RUNTIME_DIR=$runtime")
"${run[@]}" "${base[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  wl=$(cd "$runtime" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1 || true)
  [ -n "$wl" ] && break
  sleep 0.1
done
[ -n "$wl" ] || { echo "idle_compare: sway did not start" >&2; cat "$work/sway.log" >&2; exit 1; }
Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/x.display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/x.display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$work/x.display")"
DISPLAY=$display xset s 7200 0

long=$((seconds * 2))
"${run[@]}" "${base[@]}" "WAYLAND_DISPLAY=$wl" swayidle -w timeout "$long" true >"$work/swayidle.log" 2>&1 &
pids+=("$!")
swayidlePid=$!
"${run[@]}" "${base[@]}" "WAYLAND_DISPLAY=$wl" "$idle" --timeout "$long" --saver /bin/true >"$work/wayland.log" 2>&1 &
pids+=("$!")
waylandPid=$!
"${run[@]}" "${base[@]}" "DISPLAY=$display" "$idle" --saver /bin/true >"$work/x11.log" 2>&1 &
pids+=("$!")
x11Pid=$!
sleep 2

wakeups() { awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 } END { print v + n }' "/proc/$1/status"; }
cpuTicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
declare -A w0 c0
for p in "$swayidlePid" "$waylandPid" "$x11Pid"; do
  kill -0 "$p" 2>/dev/null || { echo "idle_compare: a watcher ended early" >&2; cat "$work"/*.log >&2; exit 1; }
  w0[$p]=$(wakeups "$p")
  c0[$p]=$(cpuTicks "$p")
done
echo "idle_compare: waiting $seconds s beside swayidle ($(sway --version))"
sleep "$seconds"
hz=$(getconf CLK_TCK)
printf '%-34s %10s %14s %12s\n' watcher wake-ups "per minute" "CPU ms"
for entry in "swayidle (sway):$swayidlePid" "voltwing-idle (sway):$waylandPid" "voltwing-idle (Xvfb):$x11Pid"; do
  name=${entry%:*}
  p=${entry##*:}
  kill -0 "$p" 2>/dev/null || { echo "idle_compare: $name ended during the run" >&2; exit 1; }
  w=$(($(wakeups "$p") - w0[$p]))
  c=$(($(cpuTicks "$p") - c0[$p]))
  printf '%-34s %10d %14s %12d\n' "$name" "$w" "$(awk -v w="$w" -v s="$seconds" 'BEGIN { printf "%.2f", w * 60 / s }')" \
    $((c * 1000 / hz))
done
