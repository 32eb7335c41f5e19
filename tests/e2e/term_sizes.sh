#!/usr/bin/env bash
# The text of the picture at the sizes terminals open at, 80x24 to 200x60:
# the title, the three lines under it and later the first caption as exact
# text, each line on its own row and adjacent lines on adjacent rows,
# starting where the picture has them (within a cell), the home bolt in
# block characters left of the title; at 80x24 the Break report under the
# caption. One pane a size, side by side.
source "$(dirname "$0")/lib.sh"
termTest "$@"
export LC_ALL=C.UTF-8  # columns counted in characters

title="Voltwing Screen Saver v0.5a"
credits="Freeware from the Voltwing crew. Copy and share!"
contact="Comments and thunderclaps welcome: see README.TXT for how."
view="View source.txt to see source code."
caption="Lightning never gets old"  # the first caption: columns 28-51

# The picture's place on a terminal of COLUMNS x ROWS, as the renderer lays
# it out: 4:3 on cells twice as tall as wide, centred.
area() {
  local columns=$1 rows=$2
  height=$((rows < 3 * columns / 8 ? rows : 3 * columns / 8))
  width=$(((8 * height + 1) / 3))
  [ "$width" -le "$columns" ] || width=$columns
  left=$(((columns - width) / 2))
  top=$(((rows - height) / 2))
}
columnOf() { echo $((left + $1 * width / 640)); }
rowOf() { echo $((top + $1 * height / 480)); }

# "ROW COLUMN" of TEXT in pane PANE, 0-based, when it is on the screen once.
findLine() {
  local pane=$1 text=$2 row=0 found="" line prefix
  while IFS= read -r line; do
    if [[ $line == *"$text"* ]]; then
      [ -z "$found" ] || { echo "twice"; return; }
      prefix=${line%%"$text"*}
      found="$row ${#prefix}"
    fi
    row=$((row + 1))
  done < <(t capture-pane -p -t "$pane")
  echo "$found"
}

near() { [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; }

# Until TEXT shows in PANE, at most SECONDS.
showsIn() { t capture-pane -p -t "$1" | grep -F -- "$2" >/dev/null; }
waitIn() {
  local pane=$1 text=$2 seconds=$3
  waitFor "$seconds" showsIn "$pane" "$text" && return 0
  t capture-pane -p -t "$pane" >"$WORK/$pane.last"
  cat "$WORK/$pane.last" >&2
  fail "$pane: no \"$text\" within $seconds s"
}

sizes=(80x24 80x25 100x30 132x43 200x60)
runs=()
panes=()
for size in "${sizes[@]}"; do
  startRun "$size"
  runs+=("$RUN")
  panes+=("$PANE")
done

for i in "${!sizes[@]}"; do
  size=${sizes[$i]} pane=${panes[$i]}
  columns=${size%x*} rows=${size#*x}
  area "$columns" "$rows"
  waitIn "$pane" "$view" 8
  t capture-pane -p -t "$pane" >"$WORK/$pane.splash"
  read -r title_row title_column <<<"$(findLine "$pane" "$title")"
  [ -n "${title_column:-}" ] || fail "$size: the title is not on one row: $(cat "$WORK/$pane.splash")"
  near "$title_row" "$(rowOf 8)" || fail "$size: the title on row $title_row, not $(rowOf 8)"
  expected=$(columnOf 140)
  near "$title_column" "$expected" || fail "$size: the title from column $title_column, not $expected"
  previous=""
  for text in "$credits" "$contact" "$view"; do
    read -r row column <<<"$(findLine "$pane" "$text")"
    [ -n "${column:-}" ] || fail "$size: \"$text\" is not on one row"
    fit=$((columns - ${#text}))
    want=$((expected < fit ? expected : fit))
    near "$column" "$want" || fail "$size: \"$text\" from column $column, not $want"
    if [ -z "$previous" ]; then
      [ "$row" -gt $((title_row + 1)) ] || fail "$size: no blank row between the title and the credits"
    else
      [ "$row" -eq $((previous + 1)) ] || fail "$size: \"$text\" on row $row, not right under row $previous"
    fi
    previous=$row
  done
  # The home bolt: block characters on the splash rows, left of the title.
  bolt=$(sed -n "$((title_row + 1)),$((previous + 1))p" "$WORK/$pane.splash" | cut -c "1-$title_column" |
    grep -o "$blocks" | wc -l)
  [ "$bolt" -ge 3 ] || fail "$size: no home bolt left of the title: $(cat "$WORK/$pane.splash")"
  echo "ok: $size: the splash lines from column $title_column, rows $title_row and $((previous - 2))-$previous"
done

for i in "${!sizes[@]}"; do
  size=${sizes[$i]} pane=${panes[$i]}
  columns=${size%x*} rows=${size#*x}
  area "$columns" "$rows"
  waitIn "$pane" "$caption" 30
  read -r row column <<<"$(findLine "$pane" "$caption")"
  [ -n "${column:-}" ] || fail "$size: the caption is not on one row"
  # Centred where the caption's middle is: its first and last characters at
  # pixel columns 220 and 404.
  want=$((($(columnOf 220) + $(columnOf 404) + 1) / 2 - ${#caption} / 2))
  near "$column" "$want" || fail "$size: the caption from column $column, not $want"
  near "$row" "$(rowOf 184)" || fail "$size: the caption on row $row, not $(rowOf 184)"
  echo "ok: $size: the caption from column $column on row $row"
done

# At 80x24, Ctrl+C during the caption: "*Break*" and the prompt under it,
# the three lines on adjacent rows.
RUN=${runs[0]} PANE=${panes[0]}
t send-keys -t "$PANE" C-c
waitIn "$PANE" "Hit any key to return to system" 5
read -r caption_row _ <<<"$(findLine "$PANE" "$caption")"
read -r break_row break_column <<<"$(findLine "$PANE" "*Break*")"
read -r prompt_row prompt_column <<<"$(findLine "$PANE" "Hit any key to return to system")"
[ "${break_row:-}" = $((caption_row + 1)) ] && [ "${prompt_row:-}" = $((caption_row + 2)) ] ||
  fail "80x24: caption, *Break* and prompt on rows $caption_row, ${break_row:-none}, ${prompt_row:-none}"
area 80 24
near "$break_column" "$(columnOf 4)" && [ "$prompt_column" = "$break_column" ] ||
  fail "80x24: *Break* from column $break_column, the prompt from $prompt_column"
echo "ok: 80x24: *Break* and the prompt right under the caption"
sleep 1  # the prompt empties the keyboard first
t send-keys -t "$PANE" Space

for i in "${!sizes[@]}"; do
  [ "$i" -eq 0 ] && continue
  RUN=${runs[$i]} PANE=${panes[$i]}
  t send-keys -t "$PANE" Escape
done
for i in "${!sizes[@]}"; do
  RUN=${runs[$i]} PANE=${panes[$i]}
  checkEnd 0 15  # a key during a caption ends the run after it and one more bolt
done
echo "ok: every size ends (Esc, or a key at the prompt), the terminal as it was"
