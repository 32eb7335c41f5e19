#!/usr/bin/env bash
# The saver in a real xterm (under Xvfb) with the font DejaVu Sans Mono
# (given to xterm by name, whatever the machine's default monospace font):
# screenshots through the bolts and the first caption show yellow only where
# the current bolt is. xterm draws the block characters of
# this font a fraction of a pixel left of their cell, into the cell before
# when both are drawn in one run; unless that cell is written again when the
# glyph goes, a thin yellow trace stays behind.
# Usage: term_xterm.sh VOLTWING
source "$(dirname "$0")/lib.sh"
VOLTWING=$(readlink -f "${1:?usage: term_xterm.sh VOLTWING}")
need Xvfb xterm xwininfo import convert fc-match
# The font is given to xterm by name; it must be the one on the machine, not
# a stand-in fontconfig picks for it.
font="DejaVu Sans Mono"
fontFile=$(fc-match -f '%{file}' "$font:style=Book")
[ "$(fc-match -f '%{family[0]}' "$font:style=Book")" = "$font" ] && [ -f "$fontFile" ] ||
  skip "the font $font is not installed (fonts-dejavu-core)"

startX 1024x768

# The saver inside xterm without a display of its own: the terminal it is.
cat >"$WORK/pane.sh" <<'EOF'
unset DISPLAY WAYLAND_DISPLAY XSCREENSAVER_WINDOW SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy
touch "$1/started"
exec "$2" 2>"$1/saver.err"
EOF
LC_ALL=C.UTF-8 TERM=xterm-256color xterm -fa "$font" -geometry 100x30+0+0 -bw 0 -bg black -fg white \
  -e bash "$WORK/pane.sh" "$WORK" "$VOLTWING" 2>"$WORK/xterm.err" &
track "$!"
waitFor 10 test -e "$WORK/started" || fail "xterm did not start the saver"
started=$(date +%s%N)
window=$(xwininfo -root -tree | awk '/"xterm"|XTerm/ { print $1; exit }')
[ -n "$window" ] || fail "no xterm window"
read -r width height < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
cell_w=$((width / 100)) cell_h=$((height / 30))

# From the first bolt on (the splash has gone by 9 s) until well after the
# first caption (from about 18 s for 6 s): a screenshot every half second.
since() { echo $((($(date +%s%N) - started) / 1000000)); }
while [ "$(since)" -lt 9000 ]; do sleep 0.1; done
n=0
while [ "$(since)" -lt 28000 ]; do
  n=$((n + 1))
  import -window "$window" "$WORK/shot$n.png"
  sleep 0.4
done

# Per shot: the yellow pixels (red and green equal, blue lower: the bolt's
# colour and its blends with black) and their bounds, the red ones (the
# caption).
: >"$WORK/shots.txt"
for i in $(seq "$n"); do
  convert "$WORK/shot$i.png" txt:- | awk -F'[(),: ]+' -v shot="$i" '
    NR > 1 {
      r = $3 + 0; g = $4 + 0; b = $5 + 0
      if (r > 0 && r == g && b < r) {
        ++yellow
        if (yellow == 1 || $1 < x0) x0 = $1
        if (yellow == 1 || $1 > x1) x1 = $1
        if (yellow == 1 || $2 < y0) y0 = $2
        if (yellow == 1 || $2 > y1) y1 = $2
      } else if (r > g + 60 && g == b) {
        ++red
      }
    }
    END { printf "shot %d yellow %d red %d bounds %d %d %d %d\n", shot, yellow, red, x0, y0, x1, y1 }'
done >>"$WORK/shots.txt"

# A bolt is 90x131 of the 640x480 pixels; on 100x30 cells (80 of them
# across the picture, 16 pixels a row) at most 14 cells wide and 11 high.
max_w=$((14 * cell_w)) max_h=$((11 * cell_h))
bolts=0 captions=0
while read -r _ shot _ yellow _ red _ x0 y0 x1 y1; do
  if [ "$yellow" -gt 0 ]; then
    [ $((x1 - x0 + 1)) -le "$max_w" ] && [ $((y1 - y0 + 1)) -le "$max_h" ] ||
      fail "shot $shot: yellow over ${x0}-${x1} x ${y0}-${y1}, more than one bolt's cells (${max_w}x${max_h})"
  fi
  if [ "$red" -gt 0 ] && [ "$yellow" -eq 0 ]; then
    captions=$((captions + 1))
  elif [ "$red" -gt 0 ] && [ "$yellow" -lt 500 ]; then
    fail "shot $shot: $yellow yellow pixels beside the caption, no bolt"
  elif [ "$yellow" -ge 500 ]; then
    bolts=$((bolts + 1))
  fi
done <"$WORK/shots.txt"
[ "$bolts" -ge 5 ] || fail "only $bolts screenshots with a bolt"
[ "$captions" -ge 3 ] || fail "only $captions screenshots of the caption alone"
echo "ok: xterm with DejaVu Sans Mono, cells ${cell_w}x${cell_h}: $bolts shots with one bolt's yellow, $captions of the caption with none"
