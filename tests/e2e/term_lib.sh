# The saver in a terminal (sourced by lib.sh): a private tmux server without
# any graphical display, a shell in its pane that runs the saver once and
# notes the terminal's modes before and after, and waiting on what the pane
# shows, with deadlines.

# termTest VOLTWING: the saver (VOLTWING, the command, words split, may be
# set anew for a run), the tmux server's socket and the pane's shell.
termTest() {
  need tmux
  VOLTWING=$(readlink -f "${1:?usage: termTest VOLTWING}")
  SOCKET=$WORK/tmux.sock
  RUNS=0
  onExit termEnd
  writePaneShell
}
termEnd() {
  tmux -S "$SOCKET" kill-server 2>/dev/null
  if [ "$E2E_STATUS" -ne 0 ] && [ "$E2E_STATUS" -ne 77 ]; then
    local f
    for f in "$WORK"/*/err "$WORK"/*/screen.*; do
      [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
    done
  fi
  return 0
}

# The shell of the pane: a line of its own on the main screen, the modes,
# then (once told to go) the saver, its status and the modes again; standard
# error into a file, so that the screen holds the saver's picture only.
writePaneShell() {
  cat >"$WORK/pane.sh" <<'EOF'
run=$1 input=$2 display=$3
shift 3
exec 2>"$run/shell.err"  # the shell's own reports too (a crashed saver, say)
# Newer tmux (3.7) sets COLORTERM=truecolor in its panes: the colours a
# run is tested at are those its TERM names, and a test wanting more says so.
unset DISPLAY WAYLAND_DISPLAY XSCREENSAVER_WINDOW SDL_VIDEODRIVER VOLTWING_TRACE_PRESENT COLORTERM
[ "$display" = - ] || export DISPLAY=$display
export SDL_AUDIODRIVER=dummy
printf 'main screen of %s, before the saver\n' "$(basename "$run")"
stty -a >"$run/stty.before"
touch "$run/ready"
while [ ! -e "$run/go" ]; do sleep 0.02; done
status=0
case $input in
  file) ( echo $BASHPID >"$run/pid"; exec "$@" <"$run/input" 2>"$run/err" ) || status=$? ;;
  pipe) ( echo $BASHPID >"$run/pid"; exec "$@" 2>"$run/err" < <(sleep 600) ) || status=$? ;;
  *) ( echo $BASHPID >"$run/pid"; exec "$@" 2>"$run/err" ) || status=$? ;;
esac
stty -a >"$run/stty.after"
echo "$status" >"$run/status"
while [ ! -e "$run/print" ]; do sleep 0.02; done
printf 'after the saver\n'
exec sleep 600
EOF
}

# COLUMNSxROWS [INPUT [DISPLAY]]: a new pane of that size (INPUT: tty, file
# or pipe for the saver's standard input; DISPLAY: an X display to try first),
# the saver started in it (VOLTWING: the command, words split); RUN names its
# folder.
startRun() {
  local size=$1 input=${2:-tty} display=${3:--}
  RUNS=$((RUNS + 1))
  RUN=$WORK/run$RUNS
  mkdir -p "$RUN"
  : >"$RUN/input"
  PANE=run$RUNS
  local start=(new-session -d -s "$PANE" -x "${size%x*}" -y "${size#*x}"
    "bash $WORK/pane.sh $RUN $input $display $VOLTWING")
  if [ "$RUNS" -eq 1 ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u XSCREENSAVER_WINDOW TERM=xterm-256color \
      tmux -S "$SOCKET" -f /dev/null "${start[@]}"
  else
    tmux -S "$SOCKET" "${start[@]}"
  fi
  waitFile "$RUN/ready" 10
  screen >"$RUN/screen.before"
  # CAPTURE=1: every byte the saver writes to the terminal into RUN/bytes.
  if [ "${CAPTURE:-0}" = 1 ]; then
    t pipe-pane -t "$PANE" "cat >$RUN/bytes"
    sleep 0.2
  fi
  touch "$RUN/go"
  waitFile "$RUN/pid" 10
  SAVER_PID=$(cat "$RUN/pid")
}

t() { tmux -S "$SOCKET" "$@"; }
screen() { t capture-pane -p -t "$PANE"; }

waitFile() { waitFor "$2" test -e "$1" || fail "no $(basename "$1") within $2 s"; }

# Until the pane shows TEXT (a fixed string), at most SECONDS.
shows() { screen | grep -F -- "$1" >/dev/null; }
waitText() {
  local text=$1 seconds=$2
  waitFor "$seconds" shows "$text" && return 0
  screen >"$RUN/screen.last"
  fail "no \"$text\" on the screen within $seconds s"
}

# Block characters of the picture: the quadrants, half and full blocks.
blocks='[▀▄█▌▐▖▗▘▙▚▛▜▝▞▟]'
hasBlocks() { screen | grep "$blocks" >/dev/null; }

# Until COMMAND (a shell function of the screen) holds, at most SECONDS.
waitUntil() {
  local seconds=$1
  shift
  waitFor "$seconds" "$@" && return 0
  screen >"$RUN/screen.last"
  fail "not within $seconds s: $*"
}

# The pane's terminal is in raw mode: no line editing, echo, signal keys or
# flow control, so that Ctrl+C, Ctrl+S and Ctrl+Q reach the saver as bytes.
checkRaw() {
  local modes
  modes=" $(stty -a -F "$(t display-message -p -t "$PANE" '#{pane_tty}')" | tr '\n;' '  ') "
  local flag
  for flag in -icanon -echo -isig -ixon; do
    [[ $modes == *" $flag "* ]] || fail "the terminal is not in raw mode ($flag missing): $modes"
  done
}

# After the saver ended within SECONDS with status STATUS, nothing on
# standard error, the terminal given back (checkTerminal).
checkEnd() {
  local expected=$1 seconds=$2
  waitFile "$RUN/status" "$seconds"
  local status
  status=$(cat "$RUN/status")
  [ "$status" -eq "$expected" ] || fail "exit status $status, not $expected"
  [ ! -s "$RUN/err" ] || fail "standard error: $(cat "$RUN/err")"
  checkTerminal
}

# The terminal's modes as before, the main screen as it was (the alternate
# screen left), the cursor shown, line wrap on, and the next output in plain
# colours.
checkTerminal() {
  diff "$RUN/stty.before" "$RUN/stty.after" >&2 || fail "the terminal's modes changed"
  screen >"$RUN/screen.after"
  diff "$RUN/screen.before" "$RUN/screen.after" >&2 || fail "the main screen changed"
  local flags
  flags=$(t display-message -p -t "$PANE" '#{alternate_on} #{cursor_flag} #{wrap_flag}')
  [ "$flags" = "0 1 1" ] || fail "alternate screen, cursor, wrap: $flags (want 0 1 1)"
  touch "$RUN/print"
  waitText "after the saver" 5
  local line
  line=$(t capture-pane -e -p -t "$PANE" | grep -F "after the saver")
  [ "$line" = "after the saver" ] || fail "the output after the saver has attributes: $(printf %q "$line")"
}
