/*
 * Reads a tune's text into timed parts and plays them on the PC speaker from the timer interrupt.
 * playTune runs the reader, which fills a ring buffer; toneTick takes the next part whenever the
 * current one runs out, and stops playback when none is left. The logic changes the queue with
 * interrupts masked, and the counters it reads without the mask are atomic. Playback raises the
 * timer to the tone rate and stopping gives the system rate back.
 */
#include "services/tone.hpp"

#include <cstddef>

#include "platform/platform.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw {

namespace {
ToneState state;

constexpr int octaveSixPitch[12] = {4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};
// Semitones above C, indexed by letter - 'A'.
constexpr int noteOfLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G

// Holds the interrupt mask for the life of the object, so an early return also unmasks. It is not
// copyable because a copy would unmask a second time.
class Masked {
 public:
  Masked() { platform().maskInterrupts(); }
  ~Masked() { platform().unmaskInterrupts(); }
  Masked(const Masked&) = delete;
  Masked& operator=(const Masked&) = delete;
};

void startPlayback() {
  // A tune added to one that is playing must not restart the tick count or the timer.
  if (state.running.load()) return;
  Masked m;
  state.toneTicks = 0;
  state.running.store(true);
  platform().setTimerPeriod(toneTickCycles);
  platform().setSpeaker(true);
}

// The stop step; the caller holds the mask (or is the handler itself).
void stopPlayback() {
  state.head = 0;
  state.count = 0;
  state.notStarted.store(0);
  state.ticksLeft.store(0);
  // The exchange makes a repeated stop leave the timer's period alone.
  if (state.running.exchange(false)) platform().setTimerPeriod(systemTickCycles);
  platform().setSpeaker(false);
}

bool tryQueue(const TonePart& part) {
  Masked m;
  if (state.count == toneQueueSize) return false;
  // The write position wraps: with head 36 and count 4 the part goes to (36 + 4) % 38 = 2.
  state.queue[(state.head + state.count) % toneQueueSize] = part;
  ++state.count;
  if (part.kind == 1) state.notStarted.fetch_add(1);
  return true;
}

// A full queue: playback starts if it has not, and the part waits for room.
void queuePart(const TonePart& part) {
  // The mask is released between tries, which lets toneTick make room. Without the start, a queue
  // filled before playback would never drain.
  while (!tryQueue(part)) {
    startPlayback();
    checkBreak();
    platform().idle();
  }
}

// One and a half ticks per unit of duration, rounded down and capped to fit the part's 16-bit
// field: 175 gives 262.
std::uint16_t toneTicksFor(int duration) {
  const long ticks = duration + duration / 2;
  return static_cast<std::uint16_t>(ticks > 65535 ? 65535 : ticks);
}

class TuneReader {
 public:
  explicit TuneReader(std::string_view text) : text_(text) {}

  void run() {
    for (;;) {
      skipBlanks();
      if (pos_ >= text_.size()) break;
      const char c = upper(text_[pos_++]);
      if (c == 'L') {
        const int n = number();
        // The -1 of a missing number fails this test too, so a bare L is an error.
        if (n < 1 || n > 64) raiseError(illegalFunctionCall);
        state.defaultLength = n;
      } else if (c >= 'A' && c <= 'G') {
        note(c);
      } else {
        raiseError(illegalFunctionCall);
      }
    }
  }
  bool anyNote() const { return anyNote_; }

 private:
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool digitAhead() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // A number is required here; -1 stands for a missing one.
  int number() {
    skipBlanks();
    if (!digitAhead()) return -1;
    return optionalNumber();
  }
  int optionalNumber() {
    long value = 0;
    while (digitAhead()) {
      value = value * 10 + (text_[pos_++] - '0');
      // Tested after each digit, so a long run of digits is refused before value can overflow.
      if (value > 32767) raiseError(illegalFunctionCall);
    }
    return static_cast<int>(value);
  }

  void note(char letter) {
    int n = noteOfLetter[letter - 'A'];
    skipBlanks();
    if (pos_ < text_.size() && (text_[pos_] == '#' || text_[pos_] == '+' || text_[pos_] == '-')) {
      const bool sharp = text_[pos_] != '-';
      ++pos_;
      // B#, C-, E# and F- do not exist.
      if (sharp && (letter == 'B' || letter == 'E')) raiseError(illegalFunctionCall);
      if (!sharp && (letter == 'C' || letter == 'F')) raiseError(illegalFunctionCall);
      // With C- and B# refused above, n stays within 0 to 11.
      n += sharp ? 1 : -1;
    }
    skipBlanks();
    int length = state.defaultLength;
    if (digitAhead()) {
      const int v = optionalNumber();
      if (v > 64) raiseError(illegalFunctionCall);
      // An explicit 0 means the same as no number: the default length holds.
      if (v != 0) length = v;
    }
    // At tempo 120 and length 4 this is 96000 / 480 = 200. Each dot adds half of the previous
    // addition, giving 300 with one dot and 350 with two.
    int duration = 96000 / (state.tempo * length);
    int addition = duration;
    for (;;) {
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '.') break;
      ++pos_;
      addition /= 2;
      duration += addition;
    }
    const std::uint16_t divisor = toneDivisor(notePitch(n, state.octave));
    // Seven eighths sound and one eighth is silent, which separates the notes: 200 splits into 175
    // and 25. Below 8 the silence rounds to 0 and is not queued.
    int sounding = (7 * duration) / 8;
    if (sounding < 1) sounding = 1;
    const int rest = duration / 8;
    queuePart({1, toneTicksFor(sounding), divisor});
    if (rest > 0) queuePart({0, toneTicksFor(rest), silentDivisor});
    anyNote_ = true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool anyNote_ = false;
};

// True once at most one note has yet to begin and the current part is on its last tick, so the
// logic goes on while the final note still plays. A tune of one note played from silence does not
// wait.
bool foregroundWaitDone() { return state.notStarted.load() <= 1 && state.ticksLeft.load() <= 1; }
}  // namespace

ToneState& toneState() { return state; }

void resetTone() {
  state.tempo = 120;
  state.defaultLength = 4;
  state.octave = 4;
  state.foreground = true;
  state.queue = {};
  state.head = 0;
  state.count = 0;
  state.notStarted = 0;
  state.ticksLeft = 0;
  state.running = false;
  state.toneTicks = 0;
  state.foregroundReached = false;
}

int notePitch(int note, int octave) {
  // Notes below C or above B move to the neighbouring octave.
  if (note < 0) {
    note += 12;
    --octave;
  } else if (note > 11) {
    note -= 12;
    ++octave;
  }
  // Each octave below the sixth halves the pitch, and adding half the divisor rounds to the
  // nearest hertz: C in octave 4 is (4186 + 2) >> 2 = 1047. The branch for shift 0 or less avoids
  // a negative shift count.
  const int shift = 6 - octave;
  if (shift <= 0) return octaveSixPitch[note] << -shift;
  return (octaveSixPitch[note] + (1 << (shift - 1))) >> shift;
}

std::uint16_t toneDivisor(int pitch) { return static_cast<std::uint16_t>(1193180 / pitch); }

void playTune(std::string_view tune) {
  TuneReader reader(tune);
  reader.run();
  if (!reader.anyNote()) return;
  startPlayback();
  if (!state.foreground) return;
  {
    Masked m;
    // Ticks that ran while the reader was still queueing may have set this, so it is cleared once
    // the whole tune is queued.
    state.foregroundReached.store(false);
  }
  while (!foregroundWaitOver()) {
    checkBreak();
    // checkBreak can sit through a long pause, so the condition is looked at again before resting.
    if (foregroundWaitOver()) break;
    platform().idle();
  }
}

bool foregroundWaitOver() { return foregroundWaitDone() || state.foregroundReached.load(); }

void stopTone() {
  Masked m;
  stopPlayback();
}

std::uint64_t observableTimerState() {
  const TimerState& timer = timerState();
  std::uint64_t v = state.count;  // at most 38: 6 bits
  // Each field has its own bits so that none hides a change in another. Three parts queued, two of
  // them notes yet to begin, while running with no other flag set give 3 + 128 + 8192 = 8323.
  v |= static_cast<std::uint64_t>(state.notStarted.load()) << 6;
  v |= static_cast<std::uint64_t>(foregroundWaitDone()) << 12;
  v |= static_cast<std::uint64_t>(state.running.load()) << 13;
  v |= static_cast<std::uint64_t>(timer.eventDue.load()) << 14;
  if (timer.ending.load()) v |= static_cast<std::uint64_t>(timer.systemTicks.load()) << 32;
  return v;
}

bool toneTickInstalled() { return state.running.load(std::memory_order_acquire); }

void toneTick() {
  const int left = state.ticksLeft.load();
  if (left > 0) state.ticksLeft.store(left - 1);
  // 0 means that nothing has played yet, 1 that the part has just used its last tick; both move on
  // to the next part.
  if (left <= 1) {
    if (state.count == 0) {
      stopPlayback();
    } else {
      const TonePart part = state.queue[state.head];
      state.head = (state.head + 1) % toneQueueSize;
      --state.count;
      if (part.kind == 1) state.notStarted.fetch_sub(1);
      state.ticksLeft.store(part.ticks);
      platform().setToneDivisor(part.divisor);
      runLog().noteTone(part.kind, part.ticks, part.divisor);
    }
  }
  // Stopping zeroes both counters, so the end of the tune meets the condition too and a foreground
  // wait cannot outlast it.
  if (foregroundWaitDone()) state.foregroundReached.store(true);
  if (++state.toneTicks % 32 == 0) systemTick();
}

}  // namespace vw
