/*
 * Turns the command line into Options and back. parseOptions() splits each argument into a name
 * and perhaps a value, checks the value, and stops at the first mistake with a message in `error`;
 * optionArguments() writes the options that differ from the defaults in a form parseOptions()
 * reads again.
 */
#include "platform/idle/options.hpp"

#include <charconv>
#include <cstddef>

namespace vw::idle {

const char* const usageText =
    "usage: voltwing-idle [--timeout SECONDS] [--grace SECONDS] [--saver PATH] [--verbose]\n"
    "       voltwing-idle --enable [--timeout SECONDS] [--grace SECONDS] [--saver PATH]\n"
    "       voltwing-idle --disable | --help | --version\n"
    "Starts the saver when the session is idle and no program inhibits it.\n";

namespace {

// from_chars takes no leading space or plus sign and reports overflow. The ptr check refuses
// trailing text: "10s" stops at the "s". Empty text, "0" and "86401" give nullopt as well.
std::optional<int> seconds(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 1 || value > 86'400) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions out;
  Options& o = out.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    bool hasValue = false;
    std::string name = a;
    // Splits at the first "=" only, so "--saver=/a=b" gives the path "/a=b". hasValue tells
    // "--saver=" from a bare "--saver".
    if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    const bool wantsValue = name == "--timeout" || name == "--grace" || name == "--saver";
    if (wantsValue && !hasValue) {
      if (i + 1 >= args.size()) {
        out.error = name + " needs a value";
        return out;
      }
      // The next argument is the value whatever it looks like, and moving i past it keeps it from
      // being read as an option.
      value = args[++i];
    } else if (!wantsValue && hasValue) {
      out.error = name + " takes no value";
      return out;
    }
    if (name == "--timeout") {
      o.timeoutSeconds = seconds(value);
      if (!o.timeoutSeconds) {
        out.error = "--timeout wants whole seconds from 1 to 86400, not '" + value + "'";
        return out;
      }
    } else if (name == "--grace") {
      const auto grace = seconds(value);
      if (!grace) {
        out.error = "--grace wants whole seconds from 1 to 86400, not '" + value + "'";
        return out;
      }
      o.graceSeconds = *grace;
    } else if (name == "--saver") {
      if (value.empty()) {
        out.error = "--saver needs a path";
        return out;
      }
      o.saver = value;
    } else if (name == "--verbose") {
      o.verbose = true;
    } else if (name == "--enable" || name == "--disable" || name == "--help" || name == "--version") {
      const Options::Command c = name == "--enable"    ? Options::Command::enable
                                 : name == "--disable" ? Options::Command::disable
                                 : name == "--help"    ? Options::Command::help
                                                       : Options::Command::version;
      // Repeating the same command is accepted; a second, different one is not.
      if (o.command != Options::Command::watch && o.command != c) {
        out.error = "choose one of --enable, --disable, --help and --version";
        return out;
      }
      o.command = c;
    } else {
      out.error = "unknown argument '" + a + "'";
      return out;
    }
  }
  return out;
}

// The "--name=value" form keeps each option in one argument. Defaults are left out, so a timeout
// of 300 with the default grace gives just "--timeout=300". The command and --verbose are not
// carried over.
std::vector<std::string> optionArguments(const Options& options) {
  std::vector<std::string> args;
  if (options.timeoutSeconds) args.push_back("--timeout=" + std::to_string(*options.timeoutSeconds));
  if (options.graceSeconds != Options{}.graceSeconds) args.push_back("--grace=" + std::to_string(options.graceSeconds));
  if (!options.saver.empty()) args.push_back("--saver=" + options.saver);
  return args;
}

}  // namespace vw::idle
