#!/usr/bin/env bash
# The idle companion under the real sway (its headless backend, no input
# devices, Xwayland off), as a user of the test's own: the compositor's idle
# notifier (ext_idle_notifier_v1, or org_kde_kwin_idle on sway 1.7) starts
# the saver after --timeout (its splash on the output, grim), a key (wtype)
# ends it and the next idle starts it again, a visible surface's Wayland
# idle inhibitor and org.freedesktop.ScreenSaver.Inhibit hold it back, and
# ending the companion leaves nothing.
# usage: idle_sway.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
set -euo pipefail
TEST_NAME=idle_sway
source "$(dirname "$0")/idle_lib.sh"
for tool in sway swaymsg grim wtype dbus-daemon compare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh test installs it)"
done
timeout=7

makeWork
expectSplash "$RECORDER"
makeIdleUser "vw-idlesw-$$"
runtime="$HOME_DIR/run"
mkdir -m 700 "$runtime"
[ "$(id -u)" -ne 0 ] || chown "$TEST_USER:" "$runtime"
SESSION_ENV+=("XDG_RUNTIME_DIR=$runtime")
startBus
cat >"$HOME_DIR/sway.conf" <<CONF
output HEADLESS-1 resolution 640x480 position 0 0
default_border none
xwayland disable
CONF
[ "$(id -u)" -ne 0 ] || chown "$TEST_USER:" "$HOME_DIR/sway.conf"
setsid "${RUN_AS[@]}" env -i "HOME=$HOME_DIR" "${SESSION_ENV[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 sway -c "$HOME_DIR/sway.conf" >"$WORK/sway.log" 2>&1 &
SESSIONS+=("$!")
socketReady() { ls "$runtime"/wayland-* 2>/dev/null | grep -q -v '\.lock$'; }
waitFor 10 socketReady || fail "sway did not come up"
SESSION_ENV+=("WAYLAND_DISPLAY=$(cd "$runtime" && ls wayland-* | grep -v '\.lock$' | head -n 1)")
say "$(sway --version)"

showsSplashOnOutput() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.png"
  asUser grim -o HEADLESS-1 - >"$CURRENT" 2>>"$WORK/grim.log" || return 1
  [ "$(pixelsDiffering "$CURRENT" "$WORK/splash-expected.png")" -eq 0 ]
}
key() { asUser wtype -s 200 "$@" || fail "wtype $* failed"; }

mark
startCompanion idle --timeout "$timeout" --grace 3
startsFollowing
say "$(grep following "$COMPANION_LOG")"
expectStartAfter "$timeout" 15
waitFor 10 showsSplashOnOutput || fail "the splash is not on sway's output (last screenshot: $CURRENT)"
say "the splash is on sway's output"

waylandChecks "$timeout"
expectCleanEnd
say "passed"
