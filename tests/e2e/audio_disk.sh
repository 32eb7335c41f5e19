#!/usr/bin/env bash
# The real audio path through SDL's disk driver: the file it writes holds the
# opening tune, four short F and a long F at 1397 Hz and a long E at 1320 Hz,
# each part as long as its tone ticks make it, played by the audio callback
# as the timer interrupt.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
require python3
startX 1024x768
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/speaker.raw"

startSaver run
waitPresent "$WORK/run.err"
markPresent "$WORK/run.err"
at 3.5   # the tune lasts 1.83 s; the device closes soon after it
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 3
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
# SDL's disk driver announces itself; nothing else may be there.
grep -v "^CRITICAL: " "$WORK/run.err" >"$WORK/run-own.err" || true
quietStderr "$WORK/run-own.err"

# SDL2's disk driver writes the saver's own format (mono); SDL3's, under
# sdl2-compat, its device's: stereo, two equal channels, read here as one.
python3 - "$WORK/speaker.raw" <<'EOF' || fail "the disk audio could not be read"
import array, sys
samples = array.array("h")
with open(sys.argv[1], "rb") as f:
    samples.frombytes(f.read())
if samples and len(samples) % 2 == 0 and samples[0::2] == samples[1::2]:
    with open(sys.argv[1], "wb") as f:
        f.write(samples[0::2].tobytes())
    print("stereo, as one channel")
EOF
"$TOOL" tones "$WORK/speaker.raw" | tee "$WORK/tones.log"
# Sounding parts in tone ticks of 2048/1193182 s: 115 (x4), 210, 262; each
# note starts 131 ticks after the one before, the last 240 after the fifth.
awk '
  function near(x, want, tolerance) { return x >= want - tolerance && x <= want + tolerance }
  $1 == "tone" { n++; start[n] = $2; length_[n] = $3; hz[n] = $4 }
  END {
    tick = 2048 / 1193182 * 1000
    if (n != 6) { print "expected 6 tones, found " n; exit 1 }
    split("115 115 115 115 210 262", ticks, " ")
    split("131 131 131 131 240", gaps, " ")
    split("1397.17 1397.17 1397.17 1397.17 1397.17 1319.89", pitch, " ")
    bad = 0
    for (i = 1; i <= 6; i++) {
      if (!near(length_[i], ticks[i] * tick, 2)) { print "tone " i " lasts " length_[i] " ms, not " ticks[i] * tick; bad = 1 }
      if (!near(hz[i], pitch[i], 3)) { print "tone " i " is " hz[i] " Hz, not " pitch[i]; bad = 1 }
      if (i < 6 && !near(start[i + 1] - start[i], gaps[i] * tick, 0.5)) {
        print "tone " i + 1 " starts " start[i + 1] - start[i] " ms after tone " i ", not " gaps[i] * tick; bad = 1
      }
    }
    exit bad
  }' "$WORK/tones.log" || fail "the tune in the disk audio is wrong"
echo "ok: the tune, its pitches and lengths"
