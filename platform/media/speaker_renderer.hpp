#pragma once
// The PC speaker as a listener hears it: timer channel 2's square wave, gated
// by port 61h, rendered band-limited (no aliases) at a given sample rate.
// A tone above the audible band comes out as its mean: silence.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vw {

class SpeakerRenderer {
 public:
  // Throws std::invalid_argument unless sampleRate > 0.
  explicit SpeakerRenderer(int sampleRate = 48000);
  // Port 61h bits 0 and 1 together.
  void setGate(bool on);
  // A new channel-2 count; 0 stands for 65,536. Until the first count is
  // loaded the channel gives no wave.
  void setDivisor(std::uint16_t divisor);
  // The next `count` samples with the present state, mono 16-bit.
  void render(std::int16_t* out, std::size_t count);
  int sampleRate() const { return sampleRate_; }

 private:
  int sampleRate_;
  // Harmonic tables are large; they live on the heap, allocated once here.
  struct State;
  std::unique_ptr<State> state_;

 public:
  ~SpeakerRenderer();
  SpeakerRenderer(const SpeakerRenderer&) = delete;
  SpeakerRenderer& operator=(const SpeakerRenderer&) = delete;
};

}  // namespace vw
