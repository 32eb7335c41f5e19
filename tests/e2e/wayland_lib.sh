# Shared by the end-to-end tests on a real Wayland compositor: sway on
# wlroots' headless backend (software rendering, no input devices), run as an
# unprivileged user of the test's own (sway refuses root), with a private
# runtime folder; the saver, grim (screenshots) and wtype (keys) run as that
# user too. Usage: source wayland_lib.sh "$@" (voltwing, voltwing-e2e,
# voltwing-record), then start_sway with the config's output lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

for needed in sway swaymsg grim wtype setpriv; do
  if ! command -v "$needed" >/dev/null; then
    echo "skipped: $needed is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

unset DISPLAY WAYLAND_DISPLAY
SWAY_PID=""
KEYBOARD_PID=""
TEST_USER=""
RUN_AS=()
RUNTIME="$WORK/runtime"
mkdir -m 700 "$RUNTIME"
chmod 755 "$WORK"

wayland_cleanup() {
  local status=$?
  set +e
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -n "${SESSION_SWAYSOCK:-}" ]; then
    # Which window sway shows where, and which has the focus.
    as_user swaymsg -t get_tree 2>&1 | grep -E '"(type|name|focused|visible|fullscreen_mode|app_id|pid)"' |
      tr -d ' \n' | sed 's/"type"/\n"type"/g' >"$WORK/sway-tree.log"
    echo >>"$WORK/sway-tree.log"
  fi
  [ -n "$SAVER_PID" ] && kill -KILL "$SAVER_PID" 2>/dev/null
  SAVER_PID=""
  [ -n "$KEYBOARD_PID" ] && kill -KILL "$KEYBOARD_PID" 2>/dev/null
  if [ -n "$SWAY_PID" ]; then
    kill -TERM "$SWAY_PID" 2>/dev/null
    wait "$SWAY_PID" 2>/dev/null
  fi
  [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -f "$WORK/sway.log" ] && tail -n 20 "$WORK/sway.log"
  if [ -n "$TEST_USER" ]; then
    # What sway started (Xwayland) may still be going; the user goes after it.
    local p i
    for i in $(seq 20); do
      userdel "$TEST_USER" 2>/dev/null && break
      for p in $(pgrep -u "$TEST_USER" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
      sleep 0.1
    done
  fi
  (exit "$status")
  cleanup
}
trap wayland_cleanup EXIT

if [ "$(id -u)" -eq 0 ]; then
  # A name of its own for every run: tests may run side by side.
  TEST_USER="vw-wl-$$-$RANDOM"
  TEST_USER=${TEST_USER:0:31}
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$TEST_USER" ||
    fail "could not create the user $TEST_USER"
  chown "$TEST_USER:" "$RUNTIME"
  RUN_AS=(setpriv --reuid="$(id -u "$TEST_USER")" --regid="$(id -g "$TEST_USER")" --clear-groups)
fi

# The environment of everything in the session; WAYLAND_DISPLAY once sway is up.
session_env() {
  local e=(env -i "HOME=$RUNTIME" "XDG_RUNTIME_DIR=$RUNTIME" "PATH=/usr/bin:/bin" LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=disabled:
    "SDL_AUDIODRIVER=$SDL_AUDIODRIVER" VOLTWING_TRACE_PRESENT=1 "LSAN_OPTIONS=$LSAN_OPTIONS")
  local v
  for v in ASAN_OPTIONS UBSAN_OPTIONS SDL_DISKAUDIOFILE VOLTWING_WHOLE_SCALE XSCREENSAVER_WINDOW; do
    [ -n "${!v:-}" ] && e+=("$v=${!v}")
  done
  [ -n "${SESSION_WAYLAND:-}" ] && e+=("WAYLAND_DISPLAY=$SESSION_WAYLAND")
  [ -n "${SESSION_X:-}" ] && e+=("DISPLAY=$SESSION_X")
  [ -n "${SESSION_SWAYSOCK:-}" ] && e+=("SWAYSOCK=$SESSION_SWAYSOCK")
  printf '%s\n' "${e[@]}"
}
as_user() {
  local e
  mapfile -t e < <(session_env)
  "${RUN_AS[@]}" "${e[@]}" "$@"
}

# sway with N headless outputs and the given config lines (output sizes,
# scales, positions); Xwayland only when XWAYLAND=1, its DISPLAY then in
# SESSION_X. Sets SESSION_WAYLAND.
start_sway() {
  start_sway_once "$@"
  if [ "${XWAYLAND:-0}" = 1 ] && grep -q "Failed to start Xwayland" "$WORK/sway.log"; then
    # wlroots gives Xwayland a display number from 0 to 32 only.
    local used
    used=$(ls /tmp/.X11-unix 2>/dev/null | grep -c -E '^X([0-9]|[12][0-9]|3[0-2])$' || true)
    fail "sway could not start Xwayland ($used of the X display numbers 0-32 are taken)"
  fi
}

start_sway_once() {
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
  local e
  mapfile -t e < <(session_env)
  "${RUN_AS[@]}" "${e[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "WLR_HEADLESS_OUTPUTS=$outputs" sway -c "$config" >"$WORK/sway.log" 2>&1 &
  SWAY_PID=$!
  local i sock=""
  for i in $(seq 200); do
    sock=$(cd "$RUNTIME" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1 || true)
    [ -n "$sock" ] && break
    kill -0 "$SWAY_PID" 2>/dev/null || fail "sway did not start"
    sleep 0.05
  done
  [ -n "$sock" ] || fail "sway made no Wayland socket"
  SESSION_WAYLAND=$sock
  for i in $(seq 200); do
    SESSION_SWAYSOCK=$(ls "$RUNTIME"/sway-ipc.*.sock 2>/dev/null | head -n 1 || true)
    [ -n "$SESSION_SWAYSOCK" ] && as_user swaymsg -t get_outputs >/dev/null 2>&1 && break
    sleep 0.05
  done
  [ -n "$SESSION_SWAYSOCK" ] || fail "sway made no IPC socket"
  # A keyboard on the seat from the start, as on a desktop: a key typed later
  # by wtype's keyboard of its own then comes through the keyboard the saver
  # bound when it started, even when the saver is busy drawing as wtype types.
  # (This wtype only holds its keyboard: it would type nothing for an hour.)
  # Not with Xwayland, whose tests type into the X server with xdotool.
  if [ "${XWAYLAND:-0}" != 1 ]; then
    as_user wtype -s 3600000 x >/dev/null 2>&1 &
    KEYBOARD_PID=$!
    local seat=""
    for i in $(seq 100); do
      seat=$(as_user swaymsg -t get_seats 2>/dev/null | grep -c '"type": "keyboard"' || true)
      [ "$seat" -gt 0 ] && break
      sleep 0.05
    done
    [ "$seat" -gt 0 ] || fail "the seat got no keyboard"
  fi
  if [ "${XWAYLAND:-0}" = 1 ]; then
    for i in $(seq 200); do
      [ -s "$RUNTIME/x-display" ] && break
      sleep 0.05
    done
    [ -s "$RUNTIME/x-display" ] || fail "sway started no Xwayland"
    SESSION_X=$(cat "$RUNTIME/x-display")
    # Until the X display answers (or sway says Xwayland failed).
    for i in $(seq 100); do
      as_user xdpyinfo >/dev/null 2>&1 && break
      grep -q "Failed to start Xwayland" "$WORK/sway.log" && break
      sleep 0.05
    done
  fi
  return 0
}

# The saver in the session: on Wayland, with ON_X=1 on Xwayland alone, with
# ON_BOTH=1 given both (and XSCREENSAVER_WINDOW when set).
start_session_saver() {
  local name=$1 e
  if [ "${ON_BOTH:-0}" = 1 ]; then
    mapfile -t e < <(session_env)
  elif [ "${ON_X:-0}" = 1 ]; then
    mapfile -t e < <(SESSION_WAYLAND="" session_env)
  else
    mapfile -t e < <(SESSION_X="" session_env)
  fi
  # setpriv and env hand over to the saver: SAVER_PID is the saver's.
  "${RUN_AS[@]}" "${e[@]}" "$VOLTWING" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SAVER_PID=$!
}

# The saver on a terminal of its own, as when started from a terminal window
# (the Break prompt waits for a key only then); its output in $RUNTIME/NAME.log.
# SAVER_PID is the terminal runner's, which ends with the saver's status.
start_session_saver_on_tty() {
  local name=$1 e
  mapfile -t e < <(SESSION_X="" session_env)
  "${RUN_AS[@]}" "${e[@]}" "$TOOL" pty "$RUNTIME/$name.log" -- "$VOLTWING" </dev/null &
  SAVER_PID=$!
}

# A screenshot of one output (or of the whole layout without a name).
shot() {
  local file=$1 output=${2:-}
  rm -f "$file"
  if [ -n "$output" ]; then
    as_user grim -o "$output" "$RUNTIME/grim.png" || fail "grim could not take a screenshot of $output"
  else
    as_user grim "$RUNTIME/grim.png" || fail "grim could not take a screenshot"
  fi
  cp "$RUNTIME/grim.png" "$file"
}

# Whether OUTPUT shows the splash within about three seconds (looked at until
# it does, since a loaded machine is slower to show it); screenshots and the
# last check's words in $WORK/NAME.png and .log.
shows_splash_soon() {
  local output=$1 name=$2 i
  for i in $(seq 30); do
    shot "$WORK/$name.png" "$output"
    "$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/$name.png" >"$WORK/$name.log" 2>&1 && return 0
    sleep 0.1
  done
  cat "$WORK/$name.log" >&2
  return 1
}

# Keys as a person types them, into the focused window: wtype's arguments.
# wtype makes a virtual keyboard of its own; a key sent the moment it exists
# may be lost while the compositor still sets that keyboard up, so it waits
# 200 ms first.
type_keys() { as_user wtype -s 200 "$@" || fail "wtype $* failed"; }

# key_on_output_ends_run OUTPUT SECONDS: a key typed on OUTPUT's window at
# SECONDS after the mark ends the run with status 0 and nothing on standard
# error.
key_on_output_ends_run() {
  local output=$1 seconds=$2
  as_user swaymsg focus output "$output" >/dev/null || fail "sway could not focus $output"
  at "$seconds"
  type_keys a
  wait_end "$SAVER_PID" 5
  [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key on $output"
  quiet_stderr "$WORK/run.err"
}
