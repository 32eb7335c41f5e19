#!/usr/bin/env bash
# On a terminal of its own (standard input and output the console): Pause
# holds the main cycle until the next key; Ctrl+Pause/Break then prints
# "*Break*" and the key prompt on the screen, and a key ends the run, status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need xdotool
startX 1280x960

"$TOOL" pty --termios "$WORK/tty.log" -- "$VOLTWING" &
SAVER_PID=$!
waitPresent "$WORK/tty.log"
markPresent "$WORK/tty.log"

# Into the main cycle, then Pause: the picture stands still although a bolt
# would come every second.
at 8.6
xdotool key Pause
at 9.2
"$TOOL" screen-save "$WORK/paused.ppm"
at 11.7
"$TOOL" screen-same "$WORK/paused.ppm" || fail "the picture changed while paused"

# Any key ends the pause (and is taken by it); the bolts go on.
xdotool key x
at 14.2
if "$TOOL" screen-same "$WORK/paused.ppm" 2>/dev/null; then fail "the picture stands still after the pause"; fi
stillRunning "$SAVER_PID"

# Ctrl with Pause/Break: the Break ending, at the cursor that the last clear
# put at row 1, column 1, and the prompt on the next row.
xdotool key ctrl+Pause
at 15.4
"$TOOL" screen-text 1 1 "*Break*" || fail "no *Break* on the screen"
"$TOOL" screen-text 2 1 "Hit any key to return to system" || fail "no key prompt on the screen"
at 16.5
stillRunning "$SAVER_PID"

xdotool key space
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the Break prompt"
other=$(grep -v "first present" "$WORK/tty.log" | tr -d '\r' || true)
[ -z "$other" ] || fail "the saver wrote to its terminal: $other"
echo "ok: pause, resume, Break with its prompt, key"
