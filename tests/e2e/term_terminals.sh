#!/usr/bin/env bash
# What every kind of terminal is given: the Linux console (TERM=linux) only
# characters its font has (ASCII, the half and full blocks, no quadrants) and
# the 16 basic colours; a locale that is not UTF-8 (LC_ALL=C) only ASCII; the
# error report on a terminal that cannot place the cursor (TERM=dumb) its
# prompt, which waits for a key.
source "$(dirname "$0")/lib.sh"
termTest "$@"
saver=$VOLTWING

if ! command -v perl >/dev/null; then
  echo "skipped: perl is not installed"
  exit 77
fi

# The characters of a byte stream outside its escape sequences, one code
# point a line (hexadecimal: above 7E, and control characters but for the
# shell's line ends), and the parameters of its SGR sequences, one a line as
# "sgr N".
scan() {
  perl -CS -0777 -ne '
    use utf8; binmode STDIN;
    my $s = $_; utf8::decode($s) or print "invalid UTF-8\n";
    while ($s =~ /\e\[([0-9;?]*)([A-Za-z])/g) {
      next unless $2 eq "m";
      print "sgr ", ($_ eq "" ? 0 : $_), "\n" for split /;/, $1, -1;
      print "sgr 0\n" if $1 eq "";
    }
    $s =~ s/\e\[[0-9;?]*[A-Za-z]//g;
    for my $c (split //, $s) { printf "%X\n", ord $c if ord $c > 0x7E || (ord $c < 0x20 && $c !~ /[\r\n]/); }
  ' "$1"
}

# A run with ENV in front of the saver, its bytes captured: the splash, the
# first bolts, then Esc.
capturedRun() {
  VOLTWING="env $* $saver" CAPTURE=1 startRun 100x30
  waitText "View source.txt to see source code." 8
  splashGone() { ! screen | grep -F "Voltwing Screen Saver" >/dev/null && screen | grep '[^ ]' >/dev/null; }
  waitUntil 15 splashGone
  sleep 3  # a few bolts
  t send-keys -t "$PANE" Escape
  checkEnd 0 5
  [ -s "$RUN/bytes" ] || fail "nothing captured"
}

capturedRun TERM=linux LC_ALL=C.UTF-8
grep -qF "Voltwing Screen Saver v0.5a" "$RUN/bytes" || fail "TERM=linux: no title"
scan "$RUN/bytes" >"$RUN/scan"
others=$(grep -v '^sgr ' "$RUN/scan" | sort -u | grep -vxE '2580|2584|2588|258C|2590' || true)
[ -z "$others" ] || fail "TERM=linux: characters the console font lacks: $(echo $others)"
grep -qxE '2580|2584|2588|258C|2590' "$RUN/scan" || fail "TERM=linux: no block characters"
colours=$(grep '^sgr ' "$RUN/scan" | cut -d' ' -f2 | sort -un |
  awk '!($1 == 0 || $1 == 22 || ($1 >= 30 && $1 <= 37) || ($1 >= 40 && $1 <= 47) ||
         ($1 >= 90 && $1 <= 97) || ($1 >= 100 && $1 <= 107))' | tr '\n' ' ')
[ -z "$colours" ] || fail "TERM=linux: SGR codes outside the 16 colours: $colours"
grep -qx 'sgr 93' "$RUN/scan" || fail "TERM=linux: no bright yellow (93)"
echo "ok: TERM=linux: half and full blocks only, 16 colours"

capturedRun TERM=xterm-256color LC_ALL=C LANG= LC_CTYPE=
grep -qF "Voltwing Screen Saver v0.5a" "$RUN/bytes" || fail "LC_ALL=C: no title"
if LC_ALL=C grep -q $'[\x80-\xff]' "$RUN/bytes"; then
  fail "LC_ALL=C: bytes beyond ASCII: $(LC_ALL=C grep -o $'[\x80-\xff]' "$RUN/bytes" | head -c 40 | od -An -tx1)"
fi
# The bolt: its inside spaces on yellow, its edges ASCII shapes.
grep -qF $'\e[48;5;227m' "$RUN/bytes" || grep -qF ';48;5;227m' "$RUN/bytes" || fail "LC_ALL=C: no yellow bolt"
echo "ok: LC_ALL=C: ASCII only"

# TERM=dumb: no picture; the error report, then its prompt, waiting for a key.
VOLTWING="env TERM=dumb $saver" startRun 80x24
waitText "Hit any key to return to system" 5
sleep 1
stillRunning
t send-keys -t "$PANE" x
waitFile "$RUN/status" 5
[ "$(cat "$RUN/status")" -eq 1 ] || fail "TERM=dumb: exit status $(cat "$RUN/status"), not 1"
grep -qxF "voltwing: Illegal function call in showSplash step 1" "$RUN/err" || fail "TERM=dumb: $(cat "$RUN/err")"
diff "$RUN/stty.before" "$RUN/stty.after" >&2 || fail "TERM=dumb: the terminal's modes changed"
echo "ok: TERM=dumb: the error report, its prompt, a key ends it with status 1"
