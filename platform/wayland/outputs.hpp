#pragma once
// The compositor's outputs as they come and go, each with the window that
// covers it. Outputs are known by their registry name, never by their place
// in the list, since any of them may go.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wayland/globals.hpp"
#include "platform/wayland/window.hpp"

namespace vw::wayland {

struct Output {
  std::uint32_t name = 0;
  wl_output* output = nullptr;
  int scale = 1;
  int modeWidth = 0, modeHeight = 0;
  bool described = false;  // its first "done" came
  bool changed = false;    // a new mode or scale since the window last drew
  std::unique_ptr<Window> window;

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();
};

class Outputs {
 public:
  // Binds a new wl_output global (null `registry`: a bare entry, for tests).
  Output& add(wl_registry* registry, std::uint32_t name, std::uint32_t version);
  // A global gone: true when it was an output, which is then let go with its
  // window. The compositor moves what was on that output (its workspace, and
  // with it the keyboard's focus) onto another one, where our window would
  // then be missing: every other window is made anew, so that each output's
  // shown workspace holds one and the focus lands on it.
  bool remove(std::uint32_t name);
  // Outputs described by the compositor that have no window yet (new ones,
  // and all of them after a removal).
  std::vector<Output*> withoutWindow();
  Output* find(std::uint32_t name);
  std::vector<std::unique_ptr<Output>>& all() { return outputs_; }
  void clear() { outputs_.clear(); }

 private:
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace vw::wayland
