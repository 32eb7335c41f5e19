#!/usr/bin/env bash
# An output taken away while the saver runs (sway's `output NAME unplug`, from
# sway 1.8 on), one before the last and then the first, each while it has
# the focus: sway moves its workspace, focus and all, onto another output.
# Its window is let go, every output left shows the splash (within a second or
# so), one window each, and a key typed where the compositor put the focus
# ends the run with status 0.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startSway 3 \
  "output HEADLESS-1 mode 1280x960 position 0 0" \
  "output HEADLESS-2 mode 1024x768 position 1280 0" \
  "output HEADLESS-3 mode 1280x960 position 2304 0"
# An output that is not there: a sway without the command says so.
answer=$(asUser swaymsg output HEADLESS-9 unplug 2>&1 || true)
if grep -q -i "invalid output subcommand" <<<"$answer"; then
  skip "$(sway --version) has no output unplug (sway 1.8 and later have it)"
fi
splashReference

# The windows named by output, from sway's tree: "OUTPUT voltwing" lines.
windows() {
  asUser swaymsg -t get_tree -r | awk '
    /"type": "output"/ { want = 1 }
    want && /"name": "/ { gsub(/.*"name": "|",?$/, ""); output = $0; want = 0 }
    /"app_id": "voltwing"/ { print output }'
}

startSessionSaver run
waitPresent "$WORK/run.err"
markPresent "$WORK/run.err"
threeWindows() { [ "$(windows | wc -l)" -eq 3 ]; }
waitFor 2 threeWindows || fail "$(windows | wc -l) windows on three outputs"

left=(HEADLESS-1 HEADLESS-2 HEADLESS-3)
for gone in HEADLESS-2 HEADLESS-1; do
  asUser swaymsg focus output "$gone" >/dev/null || fail "sway could not focus $gone"
  asUser swaymsg output "$gone" unplug >/dev/null || fail "sway could not unplug $gone"
  remaining=()
  for o in "${left[@]}"; do [ "$o" != "$gone" ] && remaining+=("$o"); done
  left=("${remaining[@]}")
  for output in "${left[@]}"; do
    showsSplashSoon "$output" "$gone-$output" || fail "$output does not show the splash after $gone went"
  done
  on=$(windows | sort | tr '\n' ' ')
  want=$(printf '%s\n' "${left[@]}" | sort | tr '\n' ' ')
  [ "$on" = "$want" ] || fail "after $gone went the windows are on: $on (wanted $want)"
  stillRunning "$SAVER_PID"
done

# The key once the splash is over.
at 8
typeKeys a
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after a key on the focused output"
quietStderr "$WORK/run.err"
echo "ok: two outputs unplugged, the others covered, one window each, a key ends the run"
