#!/usr/bin/env bash
# Outputs taken away while the saver runs, on sway's headless backend: first
# one that is not the last (sway moves its workspace, the saver's window on
# it included, to another output), then the last. Every output left shows
# the splash, and a key typed on the window of the one left ends the run
# with status 0.
source "$(dirname "$0")/wayland_lib.sh" "$@"
start_sway 3 \
  "output HEADLESS-1 mode 1366x768 position 0 0" \
  "output HEADLESS-2 mode 1920x1080 position 1366 0" \
  "output HEADLESS-3 mode 1024x768 position 3286 0"
# sway 1.7 has no way to take a headless output away: the test needs one.
as_user swaymsg create_output >/dev/null || fail "sway could not add an output"
if ! as_user swaymsg output HEADLESS-4 unplug >"$WORK/probe.log" 2>&1; then
  echo "skipped: $(sway --version) cannot unplug an output (swaymsg: $(tr '\n' ' ' <"$WORK/probe.log"))"
  exit 77
fi
splash_reference

outputs() { as_user swaymsg -t get_outputs | grep -o '"HEADLESS-[0-9]*"' | tr -d '"' | sort -V | tr '\n' ' '; }
# Until OUTPUT shows the splash (looked at again while the compositor moves
# windows about).
expect_splash_on() {
  local output=$1 i
  for i in $(seq 30); do
    shot "$WORK/$output.png" "$output"
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/$output.png" >"$WORK/$output.log" 2>&1 && return 0
    sleep 0.1
  done
  cat "$WORK/$output.log" >&2
  fail "$output does not show the splash ($2)"
}
unplug() {
  as_user swaymsg output "$1" unplug >/dev/null || fail "sway could not unplug $1"
  local i
  for i in $(seq 50); do
    [ "$(outputs)" = "$2" ] && return 0
    sleep 0.1
  done
  fail "after unplugging $1 the outputs are $(outputs), not $2"
}

start_session_saver run
wait_present "$WORK/run.err"
mark
for output in HEADLESS-1 HEADLESS-2 HEADLESS-3; do expect_splash_on "$output" "at the start"; done

unplug HEADLESS-1 "HEADLESS-2 HEADLESS-3 "
for output in HEADLESS-2 HEADLESS-3; do expect_splash_on "$output" "once HEADLESS-1 was unplugged"; done
unplug HEADLESS-3 "HEADLESS-2 "
expect_splash_on HEADLESS-2 "once HEADLESS-1 and HEADLESS-3 were unplugged"
still_running "$SAVER_PID"

# The key on the output left.
key_on_output_ends_run HEADLESS-2 4
echo "ok: HEADLESS-1, then HEADLESS-3 unplugged; the splash on what was left, a key on it ends the run"
