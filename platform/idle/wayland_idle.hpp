// The compositor's idle signal (libwayland-client): ext_idle_notifier_v1,
// or KDE's older org_kde_kwin_idle where that is all there is. Both honour
// the compositor's idle inhibitors (a playing film's surface).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct wl_display;

namespace vw::idle {

class WaylandIdle {
 public:
  // nullptr when no compositor answers on WAYLAND_DISPLAY.
  static std::unique_ptr<WaylandIdle> connect(std::function<void(bool idle)> changed);
  ~WaylandIdle();
  WaylandIdle(const WaylandIdle&) = delete;
  WaylandIdle& operator=(const WaylandIdle&) = delete;

  // The protocol in use after follow(), or "" when the compositor offers none.
  const std::string& protocol() const { return protocol_; }
  bool offersIdle() const;
  // Asks for idle and resumed events after timeoutMs without input.
  bool follow(std::uint32_t timeoutMs);

  int fd() const;
  // Around poll: prepare() reads nothing, afterPoll() reads what came and
  // hands it out; false when the compositor has gone.
  bool prepare();
  bool afterPoll(bool readable);

  struct Globals;

 private:
  WaylandIdle() = default;
  wl_display* display_ = nullptr;
  std::unique_ptr<Globals> globals_;
  std::string protocol_;
};

}  // namespace vw::idle
