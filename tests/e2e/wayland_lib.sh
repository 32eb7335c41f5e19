# Real Wayland compositors (sourced by lib.sh): sway on wlroots' headless
# backend (software rendering, no input devices) and weston's headless
# backend, each run as the test's user (sway refuses root) with a private
# runtime folder; the saver, grim (screenshots) and wtype (keys) run as that
# user too. No X tool is needed unless a test asks for Xwayland.

# startSway OUTPUTS LINE...: sway with OUTPUTS headless outputs and the given
# config lines (output sizes, scales, positions); Xwayland only when
# XWAYLAND=1, its DISPLAY then in SESSION_X. Sets SESSION_WAYLAND and
# SESSION_SWAYSOCK.
startSway() {
  need sway swaymsg grim wtype setpriv
  [ "${XWAYLAND:-0}" != 1 ] || need Xwayland xdpyinfo
  [ -n "$TEST_USER" ] || [ -n "${RUNTIME:-}" ] || makeTestUser wl
  local outputs=$1
  shift
  local config="$WORK/sway.config"
  {
    if [ "${XWAYLAND:-0}" = 1 ]; then
      echo "xwayland force"
      echo "exec sh -c 'echo \$DISPLAY > $RUNTIME/x-display'"
    else
      echo "xwayland disable"
    fi
    echo "default_border none"
    echo "focus_follows_mouse no"
    printf '%s\n' "$@"
  } >"$config"
  chmod 644 "$config"
  SESSION_WAYLAND="" SESSION_X="" SESSION_SWAYSOCK=""
  userCommand
  "${USER_CMD[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "WLR_HEADLESS_OUTPUTS=$outputs" sway -c "$config" >"$WORK/sway.log" 2>&1 &
  SWAY_PID=$!
  track "$SWAY_PID"
  waylandSocket() {
    SESSION_WAYLAND=$(cd "$RUNTIME" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1 || true)
    [ -n "$SESSION_WAYLAND" ] || { alive "$SWAY_PID" || fail "sway did not start"; return 1; }
  }
  waitFor 10 waylandSocket || fail "sway made no Wayland socket"
  swayAnswers() {
    SESSION_SWAYSOCK=$(ls "$RUNTIME"/sway-ipc.*.sock 2>/dev/null | head -n 1 || true)
    [ -n "$SESSION_SWAYSOCK" ] && asUser swaymsg -t get_outputs >/dev/null 2>&1
  }
  waitFor 10 swayAnswers || fail "sway made no IPC socket"
  onExit swayTreeOnFailure
  # A keyboard on the seat from the start, as on a desktop: a key typed later
  # by wtype's keyboard of its own then comes through the keyboard the saver
  # bound when it started, even when the saver is busy drawing as wtype types.
  # (This wtype only holds its keyboard: it would type nothing for an hour.)
  # Not with Xwayland, whose tests type into the X server with xdotool.
  if [ "${XWAYLAND:-0}" != 1 ]; then
    asUserBg "$WORK/keyboard.out" wtype -s 3600000 x
    seatHasKeyboard() { asUser swaymsg -t get_seats 2>/dev/null | grep -q '"type": "keyboard"'; }
    waitFor 5 seatHasKeyboard || fail "the seat got no keyboard"
  fi
  if [ "${XWAYLAND:-0}" = 1 ]; then
    waitFor 10 test -s "$RUNTIME/x-display" || fail "sway started no Xwayland"
    SESSION_X=$(cat "$RUNTIME/x-display")
    # Until the X display answers (or sway says Xwayland failed).
    xAnswers() { asUser xdpyinfo >/dev/null 2>&1 || grep -q "Failed to start Xwayland" "$WORK/sway.log"; }
    waitFor 5 xAnswers || true
    if grep -q "Failed to start Xwayland" "$WORK/sway.log"; then
      # wlroots gives Xwayland a display number from 0 to 32 only.
      local used
      used=$(ls /tmp/.X11-unix 2>/dev/null | grep -c -E '^X([0-9]|[12][0-9]|3[0-2])$' || true)
      fail "sway could not start Xwayland ($used of the X display numbers 0-32 are taken)"
    fi
  fi
  return 0
}

# At a failure: which window sway shows where, and which has the focus.
swayTreeOnFailure() {
  [ "${E2E_STATUS:-0}" -ne 0 ] && [ "$E2E_STATUS" -ne 77 ] && [ -n "${SESSION_SWAYSOCK:-}" ] || return 0
  asUser swaymsg -t get_tree 2>&1 | grep -E '"(type|name|focused|visible|fullscreen_mode|app_id|pid)"' |
    tr -d ' \n' | sed 's/"type"/\n"type"/g' >"$WORK/sway-tree.log"
  echo >>"$WORK/sway-tree.log"
}

# startWeston WIDTH HEIGHT: weston's headless backend (no seat at all), as the
# test's user; WAYLAND_DISPLAY in SESSION_WAYLAND.
startWeston() {
  need weston
  [ -n "$TEST_USER" ] || [ -n "${RUNTIME:-}" ] || makeTestUser wl
  asUserBg "$WORK/weston.log" weston --backend=headless-backend.so --socket=voltwing-test \
    --width="$1" --height="$2" --idle-time=0
  waitFor 10 test -S "$RUNTIME/voltwing-test" || fail "weston did not start"
  SESSION_WAYLAND=voltwing-test
}

# The saver in the session: on Wayland, with ON_X=1 on Xwayland alone, with
# ON_BOTH=1 given both (and XSCREENSAVER_WINDOW when set).
startSessionSaver() {
  local name=$1
  if [ "${ON_BOTH:-0}" = 1 ]; then
    userCommand
  elif [ "${ON_X:-0}" = 1 ]; then
    SESSION_WAYLAND="" userCommand
  else
    SESSION_X="" userCommand
  fi
  "${USER_CMD[@]}" "$VOLTWING" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
  # setpriv and env hand over to the saver: SAVER_PID is the saver's.
  SAVER_PID=$!
}

# The saver on a terminal of its own, as when started from a terminal window
# (the Break prompt waits for a key only then); its output in $RUNTIME/NAME.log.
# SAVER_PID is the terminal runner's, which ends with the saver's status.
startSessionSaverOnTty() {
  SESSION_X="" userCommand
  "${USER_CMD[@]}" "$TOOL" pty "$RUNTIME/$1.log" -- "$VOLTWING" </dev/null &
  SAVER_PID=$!
}

# A screenshot of one output (or of the whole layout without a name).
shot() {
  local file=$1 output=${2:-}
  rm -f "$file"
  if [ -n "$output" ]; then
    asUser grim -o "$output" "$RUNTIME/grim.png" || fail "grim could not take a screenshot of $output"
  else
    asUser grim "$RUNTIME/grim.png" || fail "grim could not take a screenshot"
  fi
  cp "$RUNTIME/grim.png" "$file"
}

# showsSplashSoon OUTPUT NAME: whether OUTPUT shows the splash within five
# seconds (looked at until it does, since a loaded machine is slower to show
# it); screenshots and the last check's words in $WORK/NAME.png and .log.
showsSplashSoon() {
  local output=$1 name=$2
  shotShowsSplash() {
    shot "$WORK/$2.png" "$1"
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/$2.png" >"$WORK/$2.log" 2>&1
  }
  waitFor 5 shotShowsSplash "$output" "$name" && return 0
  cat "$WORK/$name.log" >&2
  return 1
}

# Keys as a person types them, into the focused window: wtype's arguments.
# wtype makes a virtual keyboard of its own; a key sent the moment it exists
# may be lost while the compositor still sets that keyboard up, so it waits
# 200 ms first.
typeKeys() { asUser wtype -s 200 "$@" || fail "wtype $* failed"; }

# keyOnOutputEndsRun OUTPUT SECONDS: a key typed on OUTPUT's window at
# SECONDS after the mark ends the run with status 0 and nothing on standard
# error.
keyOnOutputEndsRun() {
  local output=$1 seconds=$2
  asUser swaymsg focus output "$output" >/dev/null || fail "sway could not focus $output"
  at "$seconds"
  typeKeys a
  waitEnd "$SAVER_PID" 5
  [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key on $output"
  quietStderr "$WORK/run.err"
}
