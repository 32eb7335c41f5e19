#pragma once
// Mono 16-bit PCM WAV through libsndfile, written in full or not at all.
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
  bool open(const std::string& path, int sampleRate);
  bool write(const std::int16_t* samples, std::size_t count);
  bool finish();  // false with error() set when the file could not be completed
  const std::string& error() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vw
