#!/usr/bin/env bash
# One copy a display: a second saver started on the same Wayland display
# while the first runs ends at once with status 0 and says nothing, and the
# first keeps the keyboard (a key ends it with status 0). Without
# XDG_RUNTIME_DIR the display's name cannot be looked up: the saver does not
# try, and nothing of libwayland's comes on standard error.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startSway 1 "output HEADLESS-1 mode 1280x960 position 0 0"
splashReference

startSessionSaver first
FIRST_PID=$SAVER_PID
waitPresent "$WORK/first.err"
markPresent "$WORK/first.err"

startSessionSaver second
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "the second copy ended with status $STATUS"
[ ! -s "$WORK/second.err" ] || fail "the second copy wrote on standard error: $(cat "$WORK/second.err")"
SAVER_PID=$FIRST_PID
stillRunning "$FIRST_PID"

at 1.5
shot "$WORK/first.png"
"$TOOL" screen-is "$WORK/splash.png" --shot "$WORK/first.png" || fail "the first copy's splash is not on the output"
# A key once the splash is over.
at 8
typeKeys a
waitEnd "$FIRST_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key on the first copy"
quietStderr "$WORK/first.err"

# No runtime folder: whatever the saver does then, libwayland is not asked.
asUser env -u XDG_RUNTIME_DIR "$VOLTWING" </dev/null >"$WORK/bare.out" 2>"$WORK/bare.err" &
SAVER_PID=$!
waitEnd "$SAVER_PID" 10
if grep -q -i -E "XDG_RUNTIME_DIR|wayland" "$WORK/bare.err"; then
  fail "libwayland spoke on standard error: $(cat "$WORK/bare.err")"
fi
echo "ok: a second copy ends at once, the first keeps the keyboard; no runtime folder, no word from libwayland"
