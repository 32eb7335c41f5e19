/*
 * Reads the recorder's arguments in one pass, turning times into timer cycles, key names into scan
 * events and output paths into a list, then compares the outputs with one another. The first
 * problem found is kept in error and ends the work, so the options are complete only while error
 * is empty. Nothing is opened or printed here: paths are at most looked up with stat, and the help
 * and version flags are left to the caller.
 */
#include "platform/sim/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/clock/time_of_day.hpp"
#include "platform/keys/key_names.hpp"

namespace vw {

// The defaults quoted here are set elsewhere, in SimOptions (startHundredths 0, endCycle 60
// seconds), so a change there must be repeated in this text.
const char* const recorderUsage =
    "Usage: voltwing-record [OPTION]...\n"
    "Run the Voltwing screen saver on a simulated PC in virtual time and record\n"
    "what it shows and plays.\n"
    "\n"
    "  --start HH:MM:SS.CC   time of day at virtual time 0 (default 00:00:00.00)\n"
    "  --seconds S           stop after S virtual seconds (default 60)\n"
    "  --key T=KEY           press and release KEY at T seconds; KEY is a name\n"
    "                        such as a, space, enter, esc, f1, up, kp5, pause,\n"
    "                        with optional ctrl+, alt+, shift+ (ctrl+pause is Break,\n"
    "                        pause or ctrl+numlock is Pause)\n"
    "  --stdin FILE          standard input redirected from FILE (- for this\n"
    "                        program's own standard input); as for the saver, a\n"
    "                        device such as /dev/null is the console\n"
    "  --snapshot T=FILE     the screen at T seconds as a 640x480 PNG\n"
    "  --gif FILE            the whole run as an animated GIF\n"
    "  --wav FILE            the speaker as mono 16-bit 48 kHz WAV\n"
    "  --log FILE            events as JSON lines\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "An output FILE of - is standard output (one output at most); two outputs\n"
    "may not name one file. Every option but --key and --snapshot is given once\n"
    "at most.\n"
    "\n"
    "Exit status: the saver's own (0, or 1 after a run-time error); 1 when an\n"
    "output file cannot be written; 64 for a bad command line. Ended by SIGTERM,\n"
    "SIGHUP or SIGINT, it leaves no unfinished file and ends by that signal.\n";

namespace {

// Only digits and dots pass the loop, which keeps out the signs, spaces, exponents, hex and "inf"
// that strtod would accept.
std::optional<double> parseSeconds(const std::string& text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end test catches what the character test lets through: in "1.2.3" strtod stops at the
  // second dot, and for "." it converts nothing, so neither ends at the end of the text.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) || v > 1e9) return std::nullopt;
  return v;
}

// What tells one output file from another: the device and inode of a file
// that exists (any spelling, a link or a hard link leads to the same), else
// those of its folder and its name. Empty for a character device such as
// /dev/null, which any number of outputs may share.
std::string fileIdentity(const std::string& path) {
  // The prefixes "file", "in" and "path" keep the three kinds of identity apart, so that results
  // of different kinds never compare equal.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode)) return {};
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  // A name without a slash belongs to the current folder: "a.gif" and "./a.gif" both end up as "."
  // and "a.gif", and so as one identity. "/a.gif" needs the special case, since the text before
  // its slash is empty.
  std::string folder = ".", name = path;
  if (const auto slash = path.rfind('/'); slash != std::string::npos) {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  // With the folder out of reach too, only the spelling is left to compare.
  if (stat(folder.c_str(), &st) != 0) return "path " + path;
  return "in " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + name;
}

}  // namespace

// Never exits or throws for a bad option itself; the caller must test error before using the
// options.
RecorderCommand parseRecorderArguments(const std::vector<std::string>& args) {
  RecorderCommand cmd;
  // Keeps the first message only, so later calls cannot hide the original cause.
  auto bad = [&](const std::string& message) {
    if (cmd.error.empty()) cmd.error = message;
  };
  std::vector<std::string> given;
  // The first part is the wording used to name the output in an error message, the second the path
  // to compare.
  std::vector<std::pair<std::string, std::string>> outputs;  // option as given, path
  for (std::size_t i = 0; i < args.size() && cmd.error.empty(); ++i) {
    std::string opt = args[i];
    std::optional<std::string> value;
    // Splits at the first '=' only, so "--key=2=space" gives the option "--key" and the value
    // "2=space". Arguments that do not begin with "--" are left whole.
    if (const auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    }
    // These flags do not end the pass: the arguments after them are still checked, so help and an
    // error can both be set.
    if (opt == "--help" || opt == "-h" || opt == "--version") {
      if (value) {
        bad("option '" + opt + "' takes no value");
        break;
      }
      (opt == "--version" ? cmd.version : cmd.help) = true;
      continue;
    }
    const bool takesValue = opt == "--start" || opt == "--seconds" || opt == "--key" || opt == "--stdin" ||
                            opt == "--snapshot" || opt == "--gif" || opt == "--wav" || opt == "--log";
    if (!takesValue) {
      bad("unknown option '" + opt + "' (see --help)");
      break;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        bad("option '" + opt + "' needs a value");
        break;
      }
      // The next argument is taken as the value whatever it looks like, even "-" or another
      // option's name, and the loop then steps past it.
      value = args[++i];
    }
    const std::string& v = *value;
    // Only --key and --snapshot may come more than once: a second value of
    // any other option would silently replace the first.
    if (opt != "--key" && opt != "--snapshot") {
      if (std::find(given.begin(), given.end(), opt) != given.end()) {
        bad("option '" + opt + "' given twice");
        break;
      }
      given.push_back(opt);
    }
    // Splits T=REST at the first '=', so "2.5=a=b.png" gives 2.5 seconds and the rest "a=b.png".
    // An empty rest is not refused here; that is up to the branch that uses it.
    auto timedValue = [&](std::string& rest) -> std::optional<std::uint64_t> {
      const auto eq = v.find('=');
      if (eq == std::string::npos) return std::nullopt;
      const auto t = parseSeconds(v.substr(0, eq));
      if (!t) return std::nullopt;
      rest = v.substr(eq + 1);
      return secondsToCycles(*t);
    };
    if (opt == "--start") {
      const auto t = parseTimeOfDay(v);
      if (!t)
        bad("--start '" + v + "': expected HH:MM:SS.CC");
      else
        cmd.options.startHundredths = *t;
    } else if (opt == "--seconds") {
      const auto t = parseSeconds(v);
      if (!t)
        bad("--seconds '" + v + "': expected a number of seconds");
      else
        cmd.options.endCycle = secondsToCycles(*t);
    } else if (opt == "--key") {
      std::string name;
      const auto t = timedValue(name);
      if (!t) {
        bad("--key '" + v + "': expected T=KEY, T in seconds");
        // The error is set by now, so the loop condition ends the pass here just as a break would.
        continue;
      }
      auto events = keys::keyEvents(name);
      if (!events)
        bad("--key '" + v + "': unknown key name '" + name + "'");
      else
        cmd.options.keys.push_back({*t, name, std::move(*events)});
    } else if (opt == "--snapshot") {
      std::string path;
      const auto t = timedValue(path);
      // The empty path has to be tested here, because the check for empty values further down sees
      // "5=" as a value that is not empty.
      if (!t || path.empty()) {
        bad("--snapshot '" + v + "': expected T=FILE.png, T in seconds");
      } else {
        cmd.options.snapshots.push_back({*t, path});
        outputs.emplace_back("--snapshot '" + v + "'", path);
      }
    } else if (v.empty()) {
      // Reached only for --stdin, --gif, --wav and --log. An empty path means "not written" or
      // "the console" in SimOptions, so "--gif=" would otherwise be ignored without a word.
      bad("option '" + opt + "' needs a file name");
    } else if (opt == "--stdin") {
      cmd.options.stdinPath = v;
    } else {
      (opt == "--gif" ? cmd.options.gifPath : opt == "--wav" ? cmd.options.wavPath : cmd.options.logPath) = v;
      outputs.emplace_back(opt + " '" + v + "'", v);
    }
  }
  // "-" is standard output for every output, but only one can go there.
  if (cmd.error.empty()) {
    // Holds one entry for each use of "-", so two snapshots to "-" count as two and are refused
    // like any other pair.
    std::vector<std::string> toStdout;
    if (cmd.options.logPath == "-") toStdout.push_back("--log");
    if (cmd.options.gifPath == "-") toStdout.push_back("--gif");
    if (cmd.options.wavPath == "-") toStdout.push_back("--wav");
    for (const auto& s : cmd.options.snapshots)
      if (s.path == "-") toStdout.push_back("--snapshot");
    if (toStdout.size() > 1) {
      std::string names;
      for (const auto& n : toStdout) names += (names.empty() ? "" : ", ") + n;
      bad("only one output can go to standard output ('-'); asked for by " + names);
    }
  }
  // Two outputs in one file: one of them would be lost.
  if (cmd.error.empty()) {
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < outputs.size() && cmd.error.empty(); ++i) {
      // One entry is added per output, empty ones included, so that seen and outputs keep the same
      // indexes. "-" gets an empty identity because the check above has already dealt with it.
      seen.push_back(outputs[i].second == "-" ? std::string() : fileIdentity(outputs[i].second));
      // Each output is compared with the earlier ones only, so a pair is met once and the message
      // names the two in command-line order.
      for (std::size_t j = 0; j < i; ++j)
        if (!seen[i].empty() && seen[i] == seen[j])
          bad(outputs[j].first + " and " + outputs[i].first + " name the same file");
    }
  }
  return cmd;
}

}  // namespace vw
