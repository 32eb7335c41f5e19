#!/usr/bin/env bash
# The idle companion under the real KWin (no lock screen), as a user of the
# test's own with a private session bus: KWin's idle notifier starts the
# saver after --timeout (its splash in KWin's own screenshot, ScreenShot2,
# on its virtual backend; KWin 6, which offers that only with a GPU, runs as
# a window of headless sway, and grim takes sway's output), a key (KWin's fake input) ends it and
# the next idle starts it again, a visible surface's Wayland idle inhibitor
# and org.freedesktop.ScreenSaver.Inhibit hold it back, and ending the
# companion leaves nothing. KWin 5.27's binary carries a file capability
# that a plain user cannot run with: a copy of it, without, runs.
# usage: idle_kwin.sh VOLTWING_IDLE VOLTWING IDLE_TOOL RECORDER
source "$(dirname "$0")/lib.sh"
idleTest "$@"
need kwin_wayland dbus-daemon compare
timeout=7

expectSplash "$RECORDER"
makeTestUser idlekw
cp "$(command -v kwin_wayland)" "$HOME_DIR/kwin_wayland"
ownedByUser "$HOME_DIR"
SESSION_ENV+=(XDG_CURRENT_DESKTOP=KDE)
startBus
# KWin 6 offers ScreenShot2 only where it renders with a GPU: there it runs
# as a window of a headless sway, whose output grim reads.
kwinMajor=$("$HOME_DIR/kwin_wayland" --version 2>/dev/null | awk '{ split($2, v, "."); print v[1] }')
nested=0
[ "${kwinMajor:-0}" -ge 6 ] && nested=1
backend=(--virtual)
if [ "$nested" = 1 ]; then
  startSway 1 "output HEADLESS-1 resolution 640x480 position 0 0"
  swayDisplay=$SESSION_WAYLAND
  backend=()
fi
asUserSession "$WORK/kwin.log" KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
  "$HOME_DIR/kwin_wayland" "${backend[@]}" --width 640 --height 480 --socket wayland-vw --no-lockscreen
waitFor 20 test -S "$RUNTIME/wayland-vw" || fail "kwin_wayland did not come up"
SESSION_WAYLAND=wayland-vw
say "$("$HOME_DIR/kwin_wayland" --version 2>/dev/null || echo kwin_wayland)$([ "$nested" = 1 ] && echo ", in headless sway")"

showsSplashOnScreen() {
  SHOT=$((SHOT + 1))
  if [ "$nested" = 1 ]; then
    CURRENT="$WORK/shot-$SHOT.png"
    asUser "WAYLAND_DISPLAY=$swayDisplay" grim -o HEADLESS-1 - >"$CURRENT" 2>>"$WORK/shot.log" || return 1
  else
    CURRENT="$WORK/shot-$SHOT.ppm"
    asUser "$IDLE_TOOL" kwin-shot "$HOME_DIR/shot.ppm" 2>>"$WORK/shot.log" || return 1
    cp "$HOME_DIR/shot.ppm" "$CURRENT"
  fi
  looksLikeSplash "$CURRENT"
}
key() { asUser "$IDLE_TOOL" kwin-key "$1" >/dev/null || fail "KWin's fake input took no key"; }

mark
startCompanion idle --timeout "$timeout" --grace 3
startsFollowing
say "$(grep following "$COMPANION_LOG")"
expectStartAfter "$timeout" 15
waitFor 10 showsSplashOnScreen || fail "the splash is not on KWin's screen (last screenshot: $CURRENT)"
say "the splash is on KWin's screen"

waylandChecks "$timeout"
expectCleanEnd
say "passed"
