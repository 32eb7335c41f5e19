#pragma once
// The screen and keyboard side of the real machine, behind the one core that
// keeps its time, sound and signals (RealPlatform): a window (platform/window)
// or the terminal on standard output (platform/terminal). The core calls
// these only on the logic thread, from its idle.
namespace vw::core {

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;

  // Shows the picture when the device lost or resized it, and, unless
  // `deviceOnly`, when the display changed since it was last shown. True when
  // something was drawn.
  virtual bool present(bool deviceOnly) = 0;
  // Acts on the input that is waiting (keys go to keyInterrupt); when
  // `gather`, looks for new input first. True when a key was delivered.
  virtual bool pump(bool gather) = 0;
  // Waits at most `timeoutMs` for input. True when the wait itself has
  // gathered the input, so that the next pump need not.
  virtual bool wait(int timeoutMs) = 0;
  // Gives the device back as it was found; more calls do nothing.
  virtual void close() = 0;
};

// A keyboard without a screen: the terminal during an error report's key
// prompt when no display could be opened.
class KeyBackend {
 public:
  virtual ~KeyBackend() = default;
  // Delivers the keys that are waiting, without waiting; true when one was.
  virtual bool pump() = 0;
  // Until input comes, at most `timeoutMs`, then pumps.
  virtual bool wait(int timeoutMs) = 0;
};

}  // namespace vw::core
