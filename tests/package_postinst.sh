#!/usr/bin/env bash
# The package's postinst against app-defaults folders of its own making: the
# programs list it writes holds every program of the system's list and
# Voltwing, whatever the file's line ends; a dangling link falls back to a
# variant that is there, which is then the file included; a FIFO in the
# file's place is never read (no hang); an existing entry means no copy.
# The shipped script is run as it is, with only its two folders moved into
# the test's own (the copy's first lines are checked to be the same).
set -euo pipefail
POSTINST=$1
WORK=$(mktemp -d /tmp/voltwing-postinst-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

for line in '^system=/etc/X11/app-defaults/XScreenSaver$' '^folder=/usr/lib/X11/app-defaults$'; do
  [ "$(grep -c "$line" "$POSTINST")" -eq 1 ] || fail "the postinst has no line $line"
done

# A programs list as xscreensaver's packages ship it, and a resource besides.
fixture() {
  printf '%s\n' '! The system'"'"'s resources' '*mode:		random' '*timeout:	0:10:00' \
    '*programs:								      \' \
    '				maze -root				    \n\' \
    '	GL: 			superquadrics -root			    \n\' \
    '				attraction -root			    \n\' \
    '' '*fade:		True'
}

# The entries of the programs list in FILE (one "\n" each).
entries() { awk '/^\*programs:/ { on = 1 } on { n += gsub(/\\n/, "") } on && !/\\$/ { exit } END { print n + 0 }' "$1"; }

# Runs the postinst on a fresh copy of the folders; SETUP makes the system's.
run() {
  local name=$1 setup=$2
  CASE=$WORK/$name
  mkdir -p "$CASE/etc"
  sed -e "s|^system=.*|system=$CASE/etc/XScreenSaver|" -e "s|^folder=.*|folder=$CASE/lib|" "$POSTINST" >"$CASE/postinst"
  (cd "$CASE/etc" && eval "$setup")
  STATUS=0
  timeout 10 sh "$CASE/postinst" configure >"$CASE/out" 2>"$CASE/err" || STATUS=$?
  [ "$STATUS" -ne 124 ] || fail "$name: the postinst hangs"
  [ "$STATUS" -eq 0 ] || fail "$name: exit status $STATUS: $(cat "$CASE/err")"
  OVERRIDE=$CASE/lib/XScreenSaver
}

# The copy lists the system's three and Voltwing, and includes FROM.
expect_list() {
  local from=$1
  [ -f "$OVERRIDE" ] || fail "$CASE: no programs list made"
  [ "$(entries "$OVERRIDE")" -eq 4 ] || fail "$CASE: the list holds $(entries "$OVERRIDE") programs: $(cat "$OVERRIDE")"
  for p in maze superquadrics attraction voltwing; do
    grep -q "[[:space:]]$p[[:space:]]" "$OVERRIDE" || fail "$CASE: $p is not in the list"
  done
  ! grep -q $'\r' "$OVERRIDE" || fail "$CASE: carriage returns in the list"
  [ "$(sed -n 2p "$OVERRIDE")" = "#include \"$from\"" ] || fail "$CASE: includes $(sed -n 2p "$OVERRIDE")"
  [ -f "$from" ] || fail "$CASE: includes a file that is not there"
}

run unix 'fixture >XScreenSaver'
expect_list "$CASE/etc/XScreenSaver"
echo "ok: the list of a plain file"

run dos 'fixture | sed "s/\$/\r/" >XScreenSaver'
expect_list "$CASE/etc/XScreenSaver"
echo "ok: the list of a file with DOS line ends"

run dangling 'ln -s XScreenSaver-gl XScreenSaver; fixture >XScreenSaver-nogl'
expect_list "$CASE/etc/XScreenSaver-nogl"
echo "ok: a dangling link, the plain variant there"

run fifo 'mkfifo XScreenSaver'
[ ! -e "$OVERRIDE" ] || fail "fifo: a list was made: $(cat "$OVERRIDE")"
grep -q "not a regular file" "$CASE/err" || fail "fifo: no word of it: $(cat "$CASE/err")"
echo "ok: a FIFO is not read"

run fifo-nogl 'mkfifo XScreenSaver; fixture >XScreenSaver-nogl'
expect_list "$CASE/etc/XScreenSaver-nogl"
echo "ok: a FIFO passed over for the plain variant"

run listed 'fixture | sed "s/maze -root/voltwing -root/" >XScreenSaver'
[ ! -e "$OVERRIDE" ] || fail "listed: a copy was made though Voltwing is in the list"
echo "ok: nothing when Voltwing is listed already"
