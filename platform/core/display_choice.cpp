/*
 * Turns environment variables into separate yes-or-no answers for Wayland and X11; both can be
 * true at once, so the caller settles which is tried first.
 */
#include "platform/core/display_choice.hpp"

#include <cstdlib>

namespace vw::core {

namespace {

// An empty variable counts as unset, so callers need only test for null.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::optional<std::uint64_t> parseWindowId(std::string_view text) {
  unsigned base = 10;
  // A bare "0x" is too short to match, so it is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    // Checked before multiplying, which would wrap: in decimal, 1844674407370955161 can still take
    // a 5 but not a 6.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> handedWindow() {
  const char* handed = std::getenv("XSCREENSAVER_WINDOW");
  return handed ? parseWindowId(handed) : std::nullopt;
}

bool waylandWanted() {
  const char* wayland = env("WAYLAND_DISPLAY");
  const char* driver = env("SDL_VIDEODRIVER");
  // Any non-empty XSCREENSAVER_WINDOW rules Wayland out, even one parseWindowId rejects; x11Wanted
  // then rests on DISPLAY.
  if (!wayland || env("XSCREENSAVER_WINDOW") || (driver && std::string_view(driver) != "wayland")) return false;
  // A name is looked up in the runtime folder; libwayland complains on
  // standard error when there is none.
  return wayland[0] == '/' || env("XDG_RUNTIME_DIR");
}

bool x11Wanted() { return handedWindow() || env("DISPLAY"); }

}  // namespace vw::core
