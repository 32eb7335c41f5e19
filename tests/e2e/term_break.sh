#!/usr/bin/env bash
# Ctrl+C in a 160x48 terminal: the Break ending, "*Break*" and the key prompt
# under the splash lines, on adjacent rows, and a key ending the run with
# status 0. With
# standard input a pipe, the keys come from the controlling terminal, and the
# Break ends the run at once (no prompt: standard input is not the console).
# A display that cannot be opened leaves the saver to the terminal.
source "$(dirname "$0")/lib.sh"
termTest "$@"

startRun 160x48
waitText "Voltwing Screen Saver v0.5a" 5
waitText "Freeware from the Voltwing crew. Copy and share!" 5
waitText "Comments and thunderclaps welcome: see README.TXT for how." 5
hasBlocks || fail "no bolt beside the splash lines"
echo "ok: splash lines legible at 160x48"

t send-keys -t "$PANE" C-c
waitText "*Break*" 5
waitText "Hit any key to return to system" 5
break_row=$(screen | grep -nF "*Break*" | cut -d: -f1)
prompt_row=$(screen | grep -nF "Hit any key to return to system" | cut -d: -f1)
[ "$prompt_row" -eq $((break_row + 1)) ] || fail "the prompt on row $prompt_row, *Break* on row $break_row"
sleep 1
stillRunning  # the prompt waits for its key
t send-keys -t "$PANE" Space
checkEnd 0 5
echo "ok: Ctrl+C gives *Break* and the prompt, a key ends the run"

startRun 80x30 pipe :97
waitText "Voltwing Screen Saver v0.5a" 5
checkRaw
t send-keys -t "$PANE" C-c
checkEnd 0 5
echo "ok: no X server on DISPLAY, standard input a pipe: in the terminal, Ctrl+C from it ends the run"
