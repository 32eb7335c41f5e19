#pragma once
// Which display systems a run asks for, read from its environment alone, so
// that the core can tell before it loads a display's module (and its
// libraries) and the module itself agrees.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vw::core {

// The X11 window id of XSCREENSAVER_WINDOW: "0x" and hex digits, or decimal
// digits; empty for anything else (and for 0).
std::optional<std::uint64_t> parseWindowId(std::string_view text);

// The window a screen-saver daemon hands over, if any.
std::optional<std::uint64_t> handedWindow();

// Whether the environment names a Wayland display to serve: WAYLAND_DISPLAY
// set, where libwayland can find it without complaining (a name needs
// XDG_RUNTIME_DIR), no window handed over by an X11 daemon, and
// SDL_VIDEODRIVER unset or "wayland".
bool waylandWanted();

// Whether there is an X display to try: a handed window, or DISPLAY set.
bool x11Wanted();

}  // namespace vw::core
