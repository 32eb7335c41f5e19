// Turning the companion on and off for one user: an XDG autostart entry in
// ~/.config/autostart, which GNOME and Plasma start with the session (also
// where they start the session through systemd, whose generator turns the
// entries into user units).
#pragma once

#include <string>
#include <vector>

namespace vw::idle {

// The user's autostart folder: $XDG_CONFIG_HOME/autostart, else
// $HOME/.config/autostart; "" when neither is set.
std::string autostartDir(const char* xdgConfigHome, const char* home);
// The entry's text, starting `exec` with `args`.
std::string autostartEntry(const std::string& exec, const std::vector<std::string>& args);
// One argument of a desktop entry's Exec line, quoted where it needs it.
std::string execArgument(const std::string& arg);

// Write or remove DIR/voltwing-idle.desktop. `shipped` is the packaged
// entry, copied as it is when the program is the packaged one and no
// option changes it (empty: none). `message` says what was done or why not.
bool enableAutostart(const std::string& dir, const std::string& shipped, const std::string& exec,
                     const std::vector<std::string>& args, std::string& message);
bool disableAutostart(const std::string& dir, std::string& message);

}  // namespace vw::idle
