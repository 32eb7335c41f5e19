#!/usr/bin/env bash
# The saver in an 80x30 terminal without a graphical display: the splash
# lines legible, bolts in block characters once the main cycle runs, Ctrl+S
# holding the picture until Ctrl+Q, a new size of the terminal drawn anew (a
# notice when it is too small, one under the picture when it is too small
# for text), and a key (Esc) ending the run with status 0
# and the terminal as it was.
source "$(dirname "$0")/lib.sh"
termTest "$@"

startRun 80x30
waitText "Voltwing Screen Saver v0.5a" 5
waitText "Freeware from the Voltwing crew. Copy and share!" 5
waitText "View source.txt to see source code." 5
hasBlocks || fail "no bolt beside the splash lines"
checkRaw
echo "ok: splash lines legible at 80x30, the terminal in raw mode"

# The main cycle clears the splash away and draws its bolts.
splashGone() { ! screen | grep -F "Voltwing Screen Saver" >/dev/null && hasBlocks; }
waitUntil 15 splashGone
echo "ok: a bolt after start-up"

# Pause: nothing changes for two and a half seconds, though a bolt comes
# every second; Ctrl+Q ends the pause and the bolts go on.
t send-keys -t "$PANE" C-s
# The pause holds from when the saver has read the key, later on a loaded
# machine: the picture then stands still for more than a bolt's second.
screen >"$RUN/paused"
held=0
for i in $(seq 8); do
  sleep 1.2
  screen >"$RUN/now"
  if diff -q "$RUN/paused" "$RUN/now" >/dev/null; then
    held=1
    break
  fi
  mv "$RUN/now" "$RUN/paused"
done
[ "$held" = 1 ] || fail "the picture still changes after Ctrl+S"
sleep 2.5
screen | diff -q "$RUN/paused" - >/dev/null || fail "the picture changed while paused"
t send-keys -t "$PANE" C-q
changed() { ! screen | diff -q "$RUN/paused" - >/dev/null; }
waitUntil 5 changed
echo "ok: Ctrl+S pauses, Ctrl+Q resumes"

# Too small for the picture: the notice; larger again: the picture.
t resize-window -t "$PANE" -x 19 -y 6
waitText "Terminal too small" 5
stillRunning
t resize-window -t "$PANE" -x 60 -y 20
waitText "Text needs 80x24" 5
hasBlocks || fail "no picture above the notice at 60x20"
t resize-window -t "$PANE" -x 120 -y 40
pictureBack() { ! screen | grep -F "Terminal too small" >/dev/null && hasBlocks; }
waitUntil 5 pictureBack
t resize-window -t "$PANE" -x 80 -y 30
sleep 0.3
waitUntil 5 pictureBack
stillRunning
echo "ok: resized to 19x6, 60x20 (the text notice), 120x40 and back to 80x30"

# Esc alone: a lone ESC byte, taken as the key once nothing follows it.
t send-keys -t "$PANE" Escape
checkEnd 0 5
echo "ok: Esc ends the run, the terminal as it was"
