# The saver under test and its X server (sourced by lib.sh): the programs a
# test is given, starting the saver and waiting for it, a private X server,
# a window to hand over, timing against a mark.

# saverTest VOLTWING VOLTWING_E2E VOLTWING_RECORD: the test's programs (the
# first two as copies the test's user can run too, the saver's sound module
# beside its copy), and the saver's settings
# for a test: no sound unless the test says otherwise (CI has no sound card),
# the trace of its first picture, no display inherited.
saverTest() {
  VOLTWING=$(saverCopy "${1:?usage: saverTest VOLTWING VOLTWING_E2E VOLTWING_RECORD}")
  TOOL=$(userCopy "${2:?}")
  RECORD=$(readlink -f "${3:?}")
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
  export VOLTWING_TRACE_PRESENT=1
  unset XSCREENSAVER_WINDOW WAYLAND_DISPLAY SDL_VIDEODRIVER DISPLAY
}

# saverCopy VOLTWING: userCopy of the saver, with its modules beside it (the
# sound device, the X11 and the Wayland display), which the saver loads from
# beside itself.
saverCopy() {
  local module
  for module in "$(dirname "$(readlink -f "$1")")"/voltwing-*.so; do
    [ ! -e "$module" ] || userCopy "$module" >/dev/null
  done
  userCopy "$1"
}

# A private X server with screens of the given sizes (startXvfb), ended at
# the end.
startX() {
  need Xvfb
  startXvfb "$WORK" "$@" || fail "Xvfb did not start"
  track "$XVFB_PID"
  [ -z "${TOOL:-}" ] || "$TOOL" wait-x
}

# The saver in the background, standard input the null device (the console),
# output into files named after the run.
startSaver() {
  local name=$1
  "$VOLTWING" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SAVER_PID=$!
}

# Until the first picture is on the screen; the time of start-up counts from here.
presented() { grep -q "first present" "$1" 2>/dev/null; }
waitPresent() { waitFor 15 presented "$1" || fail "no picture within 15 s"; }

# Sleeps until SECONDS after the mark taken by `mark` (now) or by
# `markPresent ERR` (the first present that the saver's standard error ERR
# reports: on a busy machine the test may notice it a good while later).
mark() { MARK=$(date +%s%N); }
markPresent() {
  local present
  present=$(presentTime "$1")
  [ -n "$present" ] || fail "no present in $1"
  MARK=$(awk -v t="$present" 'BEGIN { printf "%.0f", t * 1e9 }')
}
at() {
  local target=$((MARK + $(awk "BEGIN { printf \"%.0f\", $1 * 1000 }") * 1000000))
  local now
  now=$(date +%s%N)
  if [ "$now" -lt "$target" ]; then
    sleep "$(awk "BEGIN { printf \"%.3f\", ($target - $now) / 1e9 }")"
  fi
}
# Milliseconds since the mark.
sinceMark() { echo $((($(date +%s%N) - MARK) / 1000000)); }

# Waits up to SECONDS for process PID to end; sets STATUS to its exit status.
ended() { ! kill -0 "$1" 2>/dev/null; }
waitEnd() {
  local pid=$1 seconds=$2
  waitFor "$seconds" ended "$pid" || fail "the saver did not end within $seconds s"
  STATUS=0
  wait "$pid" || STATUS=$?
  [ "$pid" = "$SAVER_PID" ] && SAVER_PID=""
  return 0
}

stillRunning() { kill -0 "${1:-$SAVER_PID}" 2>/dev/null || fail "the saver ended too early"; }

# Standard error holds nothing but the trace of the first present.
quietStderr() {
  local other
  other=$(grep -v "first present" "$1" || true)
  [ -z "$other" ] || fail "unexpected output on standard error: $other"
}

# The splash as the simulated machine draws it: the reference picture.
splashReference() {
  "$RECORD" --seconds 2 --snapshot "1=$WORK/splash.png" </dev/null >/dev/null
}

# screenShows PNG LOG SECONDS: until DISPLAY (an X screen) shows PNG as the
# saver places it, for up to SECONDS; its last check in LOG. False when it
# never did.
screenIs() { "$TOOL" screen-is "$1" >"$2" 2>&1; }
screenShows() { waitFor "$3" screenIs "$1" "$2"; }

# holdWindow SIZE [COMMAND-PREFIX...]: a window of that size held open by the
# test tool (run through the prefix, asUser say), as a daemon holds the one
# it hands over; HELD_WINDOW is its id, HELD_PID the holder.
holdWindow() {
  local size=$1 file
  shift
  file="$WORK/held-$size-$RANDOM"
  "$@" "$TOOL" hold-window "$size" >"$file" &
  HELD_PID=$!
  track "$HELD_PID"
  waitFor 5 test -s "$file" || fail "no window to hand over"
  HELD_WINDOW=$(cat "$file")
}

# The shared libraries a running process maps (their file names, one a line).
mappedLibraries() { awk '$6 ~ /\.so/ { n = split($6, p, "/"); print p[n] }' "/proc/$1/maps" | sort -u; }

# librariesMapped PID WHAT NEEDED PATTERN...: the process maps a library
# whose name begins with NEEDED (so that the maps read are the saver's, at
# work) and none that begins with any PATTERN; WHAT names the run.
librariesMapped() {
  local pid=$1 what=$2 needed=$3
  shift 3
  mappedLibraries "$pid" >"$WORK/maps.$what" || fail "$what: no maps of process $pid"
  grep -q "^$needed" "$WORK/maps.$what" || fail "$what: $needed is not mapped: $(tr '\n' ' ' <"$WORK/maps.$what")"
  local pattern found
  for pattern in "$@"; do
    found=$(grep "^$pattern" "$WORK/maps.$what" | tr "\n" " " || true)
    [ -z "$found" ] || fail "$what maps what it does not use: $found"
  done
  say "$what: $(wc -l <"$WORK/maps.$what") libraries, none of $*"
}
