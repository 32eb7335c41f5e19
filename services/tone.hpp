#pragma once
// The tone service: music commands turned into timed parts on the PC speaker,
// played by the tone-tick handler from a queue of 38 parts.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vw {

struct TonePart {
  std::uint8_t kind = 0;  // 1 sounding, 0 silent
  std::uint16_t ticks = 0;
  std::uint16_t divisor = 0;
};

constexpr std::size_t toneQueueSize = 38;
constexpr std::uint16_t silentDivisor = 18;  // 66.3 kHz, inaudible

struct ToneState {
  // Music state, kept from one tune to the next.
  int tempo = 120;
  int defaultLength = 4;
  int octave = 4;
  bool foreground = true;
  // toneQueue, shared with the tone-tick handler under the interrupt mask.
  std::array<TonePart, toneQueueSize> queue{};
  std::size_t head = 0;
  std::size_t count = 0;
  std::atomic<int> notStarted{0};  // sounding parts queued and not yet begun
  std::atomic<int> ticksLeft{0};   // of the part that plays, 0 when none
  std::atomic<bool> running{false};
  std::uint32_t toneTicks = 0;  // since playback began, for the pass-on
  // The foreground wait's condition held at a tone tick since the wait
  // began. It holds for one tick only; a platform whose sound callback runs
  // the ticks ahead may let that tick pass before the logic looks (a busy
  // machine kept it from its turn), and the wait still ends at its next look
  // instead of at a later part's last tick.
  std::atomic<bool> foregroundReached{false};
};

ToneState& toneState();
void resetTone();

void playTune(std::string_view tune);
// Whether a foreground wait is over: its condition holds now, or held at a
// tone tick since the wait began.
bool foregroundWaitOver();
// Empties the queue, switches the speaker off, gives the timer back its rate.
void stopTone();
// One tone tick; every 32nd is passed on as a system tick.
void toneTick();
bool toneTickInstalled();
// For a platform that runs tone ticks ahead of the logic (a sound device's
// callback): a value that changes exactly when a timer interrupt changes
// something the logic can tell apart (a part begins or the tune ends, which
// frees room in the queue; the foreground wait's end; the periodic event
// falling due; while ending, the system tick count of the key prompt's pause).
// The ticks in between change only counts that no one looks at.
std::uint64_t observableTimerState();

// Pitch in hertz of note 0-11 (C to B) in octave 0-6, and its tone divisor.
int notePitch(int note, int octave);
std::uint16_t toneDivisor(int pitch);

}  // namespace vw
