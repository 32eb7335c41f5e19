/*
 * Switches the start of the idle companion at login on and off by writing or deleting one desktop
 * entry in the user's autostart folder. The caller gets the folder from autostartDir and passes it
 * to enableAutostart or disableAutostart, which both refuse an empty one. Both report through
 * their result and a message for the user. No state is kept between calls: the file itself is the
 * setting.
 */
#include "platform/idle/autostart.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vw::idle {
namespace {

constexpr const char* entryName = "voltwing-idle.desktop";

}  // namespace

std::string autostartDir(const char* xdgConfigHome, const char* home) {
  // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
  if (xdgConfigHome && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/autostart";
  if (home && home[0] == '/') return std::string(home) + "/.config/autostart";
  return "";
}

// Quotes first, then escapes the whole result, so a backslash inside an argument ends up as four:
// a\b becomes "a\\b" and then "a\\\\b". A plain 100% stays unquoted and becomes 100%%. An empty
// argument becomes "", since otherwise it would vanish from the command line.
std::string execArgument(const std::string& arg) {
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  if (arg.find_first_of(reserved) == std::string::npos && !arg.empty()) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // The entry's string values escape backslashes once more, and a field code
  // is written %%.
  std::string escaped;
  for (char c : out) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '%')
      escaped += "%%";
    else
      escaped += c;
  }
  return escaped;
}

std::string autostartEntry(const std::string& exec, const std::vector<std::string>& args) {
  std::string line = execArgument(exec);
  // Appended piece by piece: GCC 12 at -O3 takes " " + std::string for an
  // overlapping copy (a false -Wrestrict).
  for (const std::string& a : args) {
    line += ' ';
    line += execArgument(a);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Voltwing idle companion\n"
         "Comment=Starts the Voltwing screen saver when the session is idle\n"
         "Exec=" +
         line +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-Phase=Applications\n";
}

bool enableAutostart(const std::string& dir, const std::string& shipped, const std::string& exec,
                     const std::vector<std::string>& args, std::string& message) {
  namespace fs = std::filesystem;
  if (dir.empty()) {
    message = "neither XDG_CONFIG_HOME nor HOME is set: no autostart folder to write to";
    return false;
  }
  std::string text;
  // The shipped entry is copied word for word, so it can't carry extra arguments; with any given,
  // the entry is generated instead.
  if (!shipped.empty() && args.empty()) {
    std::ifstream in(shipped);
    std::ostringstream all;
    all << in.rdbuf();
    if (in) text = all.str();
  }
  // Also reached when the shipped file can't be opened or is empty.
  if (text.empty()) text = autostartEntry(exec, args);
  std::error_code ec;
  // A failure here isn't reported by itself: opening the temporary file then fails too.
  fs::create_directories(dir, ec);
  const fs::path target = fs::path(dir) / entryName;
  // In the same folder as the target, so the rename replaces an old entry in one step and never
  // leaves it half written.
  const fs::path temporary = fs::path(dir) / (std::string(".") + entryName + ".new");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out) {
      message = "could not write " + temporary.string();
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    // Built before the cleanup, which overwrites ec.
    message = "could not write " + target.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  message = "enabled: " + target.string() + " starts voltwing-idle with your next session";
  return true;
}

bool disableAutostart(const std::string& dir, std::string& message) {
  namespace fs = std::filesystem;
  if (dir.empty()) {
    message = "neither XDG_CONFIG_HOME nor HOME is set: no autostart folder";
    return false;
  }
  const fs::path target = fs::path(dir) / entryName;
  std::error_code ec;
  // A missing file gives false without an error, so disabling twice succeeds.
  const bool removed = fs::remove(target, ec);
  if (ec) {
    message = "could not remove " + target.string() + ": " + ec.message();
    return false;
  }
  message = removed ? "disabled: removed " + target.string() : "was not enabled (no " + target.string() + ")";
  return true;
}

}  // namespace vw::idle
