#pragma once
// The sound device as the core sees it: a mono stream of 16-bit samples at
// audioRate that the device pulls, buffer by buffer, on a thread of its own.
// The SDL implementation is platform/audio; tests drive the core with a fake.
#include <cstddef>
#include <cstdint>

namespace vw::core {

// What fills the device's buffers; called on the device's thread with the
// device lock held.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void fillAudio(std::int16_t* out, std::size_t count) = 0;
  // The device has gone for good (its sound server went away); called once, on
  // the device's thread with the lock held. No fills follow.
  virtual void deviceLost() {}
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the device, paused, pulling from `sink`; false when there is none.
  // It may open in the background, and calls back once it plays; one that
  // turns out not to open reports deviceLost. Never waits on a sound server.
  virtual bool open(AudioSink& sink) = 0;
  // Stops the pulls and lets the device go; more calls do nothing. Returns
  // at once, without waiting on a sound server.
  virtual void close() = 0;
  virtual void setPaused(bool paused) = 0;
  // The lock the device holds around every fill; recursive.
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

}  // namespace vw::core
