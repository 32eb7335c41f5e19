#pragma once
// Mono 16-bit PCM WAV through libsndfile, written in full or not at all. A
// WAV's sizes are 32-bit: sound that would pass them is written as RF64 (EBU
// Tech 3306), the same file with 64-bit sizes, and a plain WAV that grows
// past them anyway is an error, never a header with wrapped sizes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vw {

class WavWriter {
 public:
  WavWriter();
  ~WavWriter();  // an unfinished file is removed
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // `expectedSamples`: how many samples the file will hold at most, which
  // picks the form; 0 when not known (a plain WAV).
  bool open(const std::string& path, int sampleRate, std::uint64_t expectedSamples = 0);
  // Whether that many 16-bit samples need RF64.
  static bool needsRf64(std::uint64_t samples);
  bool write(const std::int16_t* samples, std::size_t count);
  bool finish();  // false with error() set when the file could not be completed
  const std::string& error() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vw
