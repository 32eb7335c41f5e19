/*
 * Keeps an entry for each wl_output the registry announces and fills it from the compositor's
 * events. Mode and scale arrive one by one; the closing done marks the entry described, and only
 * then does withoutWindow offer it. The listener holds a raw pointer to its entry, so entries live
 * behind unique_ptr and stay put when the list grows.
 */
#include "platform/wayland/outputs.hpp"

#include <algorithm>
#include <utility>

namespace vw::wayland {

namespace {

const wl_output_listener outputListener = {
    // geometry
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    // mode
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
      auto* o = static_cast<Output*>(data);
      // A compositor may list modes the output is not using; only the current one counts.
      if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->modeWidth = width;
        o->modeHeight = height;
      }
    },
    // done: a new scale or mode, the next frame at the new size
    [](void* data, wl_output*) {
      auto* o = static_cast<Output*>(data);
      o->described = true;
      o->changed = true;
    },
    // scale
    [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(1, factor); },
#if VW_WAYLAND_AT_LEAST(1, 20)
    // name, description (version 4; bound at 3 or below)
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
#endif
};

}  // namespace

Output::~Output() {
  // The window goes first, while the output it covers still exists.
  window.reset();
  if (output) {
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output);
    } else {
      wl_output_destroy(output);
    }
  }
}

Output& Outputs::add(wl_registry* registry, std::uint32_t name, std::uint32_t version) {
  auto o = std::make_unique<Output>();
  o->name = name;
  if (registry) {
    // Capped at version 3: an offer of 4 is bound at 3, one of 2 stays at 2.
    o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 3u)));
    wl_output_add_listener(o->output, &outputListener, o.get());
  }
  outputs_.push_back(std::move(o));
  return *outputs_.back();
}

bool Outputs::remove(std::uint32_t name) {
  const auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == name; });
  if (it == outputs_.end()) return false;
  outputs_.erase(it);
  // The entries stay described, so withoutWindow returns them again at the next call.
  for (auto& o : outputs_) o->window.reset();
  return true;
}

std::vector<Output*> Outputs::withoutWindow() {
  std::vector<Output*> out;
  for (auto& o : outputs_)
    if (o->described && !o->window) out.push_back(o.get());
  return out;
}

Output* Outputs::find(std::uint32_t name) {
  for (auto& o : outputs_)
    if (o->name == name) return o.get();
  return nullptr;
}

}  // namespace vw::wayland
