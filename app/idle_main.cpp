// voltwing-idle: the companion that starts the saver when the session is
// idle (see platform/idle/companion.hpp), and turns itself on and off for
// the user (an autostart entry).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/idle/autostart.hpp"
#include "platform/idle/companion.hpp"
#include "platform/idle/options.hpp"

namespace {

// Turns the arguments into one command and ends with an exit status: 2 when they do not parse, 0
// after the help or version text, 0 or 1 for an autostart change, and otherwise whatever the
// companion returns. The program's own path is found before the command is chosen, since enabling
// and watching are both handed it. It is empty when the link cannot be read, and the search for
// the packaged entry then gives an empty result too.
std::string selfPath() {
  std::vector<char> buffer(4096);
  // readlink writes no terminating zero, so the string is built from the returned count.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : "";
}

// The packaged entry, beside the program in the installed tree
// (PREFIX/bin/voltwing-idle, PREFIX/share/voltwing/voltwing-idle.desktop).
std::string shippedEntry(const std::string& self) {
  const auto slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string bin = self.substr(0, slash);
  const auto up = bin.rfind('/');
  // For /usr/bin/voltwing-idle, bin is /usr/bin and up is 4, so the entry is sought under
  // /usr/share; a directory not named bin gives none.
  if (up == std::string::npos || bin.substr(up) != "/bin") return "";
  const std::string entry = bin.substr(0, up) + "/share/voltwing/voltwing-idle.desktop";
  return access(entry.c_str(), R_OK) == 0 ? entry : "";
}

}  // namespace

int main(int argc, char** argv) {
  using vw::idle::Options;
  const auto parsed = vw::idle::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "voltwing-idle: %s\n%s", parsed.error.c_str(), vw::idle::usageText);
    return 2;
  }
  const Options& options = parsed.options;
  const std::string self = selfPath();
  std::string message;
  switch (options.command) {
    case Options::Command::help: std::fputs(vw::idle::usageText, stdout); return 0;
    case Options::Command::version: std::printf("voltwing-idle %s\n", VOLTWING_VERSION); return 0;
    case Options::Command::enable:
    case Options::Command::disable: {
      const std::string dir = vw::idle::autostartDir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
      const bool ok =
          options.command == Options::Command::enable
              ? vw::idle::enableAutostart(dir, shippedEntry(self), self, vw::idle::optionArguments(options), message)
              : vw::idle::disableAutostart(dir, message);
      std::fprintf(ok ? stdout : stderr, "voltwing-idle: %s\n", message.c_str());
      return ok ? 0 : 1;
    }
    case Options::Command::watch: break;
  }
  return vw::idle::runCompanion(options, self);
}
