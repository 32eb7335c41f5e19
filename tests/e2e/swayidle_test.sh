#!/usr/bin/env bash
# The saver started by the real swayidle under the real sway, on sway's
# headless backend: sway's configuration starts `swayidle -w timeout 3
# VOLTWING`; with no input devices the session is idle from the start, and
# after the timeout swayidle starts the saver, which shows in a fullscreen
# window on sway's output (natively on Wayland: sway hands WAYLAND_DISPLAY to
# the programs it starts) with the splash, as a screenshot of the output
# (grim) shows.
#
# usage: swayidle_test.sh VOLTWING RECORDER
# Exit status 0 on success, 1 on failure, 77 when sway or swayidle is not
# installed. sway refuses to run as root, so as root a user of the test's own
# runs it.
TEST_NAME=swayidle

# sway's Xwayland takes a display number among the first 33, which needs both
# its lock file in /tmp and its abstract socket (which belongs to the network
# namespace) free; on a busy machine other X servers can hold them all. As
# root the test therefore runs with a private /tmp and a network namespace
# with no other X server in it (E2E_PRIVATE_X).
E2E_PRIVATE_X=1
source "$(dirname "$0")/lib.sh"

usage="usage: swayidle_test.sh VOLTWING RECORDER"
[ -x "${1:?$usage}" ] || fail "$1 is not executable"
saver=$(saverCopy "$1")
recorder=${2:?$usage}
need sway swayidle
require swaymsg grim Xwayland compare dbus-run-session
SAVER_EXE=$saver
timeout=3

expectSplash "$recorder"
makeTestUser sway
runtime=$RUNTIME

# One 640x480 output, so that the screenshot compares one to one with the
# recorder's picture; the saver's log beside the others.
cat >"$HOME_DIR/sway.conf" <<EOF
output HEADLESS-1 resolution 640x480 position 0 0
default_border none
exec swayidle -w timeout $timeout '$saver >$HOME_DIR/saver.log 2>&1'
EOF
ownedByUser "$HOME_DIR"

SDL_AUDIODRIVER=dummy VOLTWING_TRACE_PRESENT="" userCommand
sessionBusConfig "$WORK/bus.conf"
started=$(date +%s%N)
setsid "${USER_CMD[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  dbus-run-session --config-file="$WORK/bus.conf" -- sway -c "$HOME_DIR/sway.conf" >"$WORK/sway.log" 2>&1 &
swayPid=$!
trackSession "$swayPid"

socketReady() { ls "$runtime"/sway-ipc.*.sock >/dev/null 2>&1; }
waitFor 10 socketReady || fail "sway did not come up"
sock=$(ls "$runtime"/sway-ipc.*.sock | head -n 1)
wayland=$(cd "$runtime" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1)
swaymsg_() { "${RUN_AS[@]}" env "SWAYSOCK=$sock" swaymsg "$@"; }

waitFor $((timeout + 10)) saverStarted || fail "swayidle did not start the saver"
ran=$(date +%s%N)
pid=$FOUND_SAVER
elapsed=$(((ran - started) / 1000000))
[ "$elapsed" -ge $((timeout * 1000)) ] || fail "the saver started after $elapsed ms, before swayidle's timeout of $timeout s"
# Started by swayidle (through the shell it runs the command with).
parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
grandparent=$(ps -o ppid= -p "$parent" | tr -d ' ')
[ "$(ps -o comm= -p "$parent")" = swayidle ] || [ "$(ps -o comm= -p "$grandparent")" = swayidle ] ||
  fail "the saver was not started by swayidle (parent $(ps -o comm= -p "$parent"))"
processEnv "$pid" | grep -q "^WAYLAND_DISPLAY=$wayland\$" || fail "the saver does not have sway's WAYLAND_DISPLAY"
say "swayidle started the saver $((elapsed)) ms after sway, past its $timeout s timeout"

# What the saver does on this compositor: the splash on the output (looked
# for first, while the splash holds: on a busy machine each look at the tree
# takes a while), in a fullscreen window.
showsSplashOnOutput() {
  SHOT=$((SHOT + 1))
  CURRENT="$WORK/shot-$SHOT.png"
  "${RUN_AS[@]}" env "XDG_RUNTIME_DIR=$runtime" "WAYLAND_DISPLAY=$wayland" grim -o HEADLESS-1 - >"$CURRENT" 2>>"$WORK/grim.log" || return 1
  [ "$(pixelsDiffering "$CURRENT" "$WORK/splash-expected.png")" -eq 0 ]
}
waitFor 10 showsSplashOnOutput || fail "the splash is not on sway's output (last screenshot: $CURRENT)"
fullscreenWindow() {
  swaymsg_ -t get_tree >"$WORK/tree.json" 2>>"$WORK/swaymsg.log" || return 1
  python3 - "$WORK/tree.json" "$pid" <<'EOF'
import json, sys
tree, pid = json.load(open(sys.argv[1])), int(sys.argv[2])
def walk(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
sys.exit(0 if any(n.get("pid") == pid and n.get("fullscreen_mode") == 1 for n in walk(tree)) else 1)
EOF
}
waitFor 10 fullscreenWindow || fail "the saver shows no fullscreen window on sway's output (tree in tree.json)"
shell=$(python3 -c '
import json, sys
tree, pid = json.load(open(sys.argv[1])), int(sys.argv[2])
def walk(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []): yield from walk(c)
print(next(n.get("shell", "?") for n in walk(tree) if n.get("pid") == pid))' "$WORK/tree.json" "$pid")
say "the saver's window is fullscreen on sway's output ($shell) and shows the splash"

kill -TERM "$pid"
waitFor 5 saverGone || fail "the saver did not end on SIGTERM"
say "passed: started by swayidle after its timeout, fullscreen with the splash on sway's output"
