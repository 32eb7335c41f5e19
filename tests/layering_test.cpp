// The include rule of the layers (HACKING.md), checked over the source tree:
// the logic and the services know only the services and the machine
// interface; SDL is known only to the sound device, Xlib only to the X11
// backend, libwayland only to the Wayland one; the real machine's core knows
// no device, and the saver's entry links none of the devices that are
// modules (the display systems, the sound), which take of the core only its
// interfaces. The display
// backends only show and report: they include no service, call none, throw
// no ProgramEnd and end no process; of the core only its RealPlatform tells
// the services what the devices saw and ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vw::test {
namespace {

struct SourceFile {
  std::string path;  // relative to the source tree, with '/'
  std::string text;
};

struct Include {
  bool angled = false;
  std::string name;
  int line = 0;
};

std::vector<Include> includesOf(const std::string& text) {
  static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> out;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::smatch m;
    if (std::regex_search(line, m, directive)) out.push_back({m[1] == "<", m[2], number});
  }
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A header of the C++ standard library: a bare name such as <vector> or
// <cstdint>, never a path or a C header with ".h".
bool standardHeader(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool sdlHeader(const std::string& name) { return startsWith(name, "SDL2/") || startsWith(name, "SDL"); }
bool xlibHeader(const std::string& name) { return startsWith(name, "X11/"); }
bool waylandHeader(const std::string& name) {
  return startsWith(name, "wayland-") || startsWith(name, "xkbcommon/") || startsWith(name, "xdg-shell") ||
         startsWith(name, "viewporter-") || startsWith(name, "single-pixel-buffer-");
}

// The text with comments, string and character literals blanked out (line
// ends kept), so that a name in a comment or a message is not a call.
std::string codeOf(const std::string& text) {
  std::string out = text;
  enum { code, line, block, quoted } state = code;
  char quote = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case code:
        if (c == '/' && next == '/') {
          state = line;
          out[i] = ' ';
        } else if (c == '/' && next == '*') {
          state = block;
          out[i] = ' ';
        } else if (c == '"' || c == '\'') {
          state = quoted;
          quote = c;
        }
        break;
      case line:
        if (c == '\n')
          state = code;
        else
          out[i] = ' ';
        break;
      case block:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case quoted:
        if (c == '\\' && next != '\n') {
          out[i] = out[i + 1] = ' ';
          ++i;
        } else if (c == quote) {
          state = code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
    }
  }
  return out;
}

// The line (1-based) of each place in the code where the pattern matches.
std::vector<int> linesMatching(const std::string& code, const std::regex& pattern) {
  std::vector<int> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), pattern); it != std::sregex_iterator(); ++it) {
    const auto at = static_cast<std::size_t>(it->position(0));
    out.push_back(1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n')));
  }
  return out;
}

// The folders of the devices under the core: the display backends, the
// sound device and the picture's arithmetic they share.
bool displayBackend(const std::string& path) {
  for (const char* folder : {"platform/window/", "platform/x11/", "platform/wayland/", "platform/terminal/"})
    if (startsWith(path, folder)) return true;
  return false;
}
bool device(const std::string& path) {
  return displayBackend(path) || startsWith(path, "platform/audio/") || startsWith(path, "platform/picture/");
}

// What a module may take of the core: the interfaces, the choice of display,
// the process facts whose state is the saver's (reached through the host).
bool moduleCoreHeader(const std::string& name) {
  for (const char* h :
       {"platform/core/display_backend.hpp", "platform/core/audio_device.hpp", "platform/core/module_host.hpp",
        "platform/core/display_choice.hpp", "platform/core/process.hpp", "platform/core/timing.hpp"})
    if (name == h) return true;
  return false;
}

// The services' entries that act on what a device saw, and the endings.
const char* const serviceCalls[] = {"keyInterrupt", "setLockStates", "displayState",
                                    "endProgram",   "raiseError",    "breakEnding"};

// Every breach of the rule, one line each ("path:line: what").
std::vector<std::string> layeringViolations(const std::vector<SourceFile>& files) {
  static const std::regex programEnd(R"(\bProgramEnd\b)");
  static const std::regex processEnd(R"((?:^|[^\w.>])(?:std::)?(?:exit|_exit|_Exit|quick_exit|abort)\s*\()");
  std::vector<std::string> out;
  for (const SourceFile& f : files) {
    const bool realPlatform = startsWith(f.path, "platform/core/real_platform.");
    if (device(f.path) || (startsWith(f.path, "platform/core/") && !realPlatform)) {
      const std::string code = codeOf(f.text);
      for (const char* name : serviceCalls) {
        const std::regex call("\\b" + std::string(name) + "\\s*\\(");
        for (int line : linesMatching(code, call))
          out.push_back(f.path + ":" + std::to_string(line) + ": " +
                        (device(f.path) ? "a device" : "the core outside RealPlatform") + " calls the service " + name);
      }
      if (device(f.path)) {
        for (int line : linesMatching(code, programEnd))
          out.push_back(f.path + ":" + std::to_string(line) + ": a device throws ProgramEnd");
        for (int line : linesMatching(code, processEnd))
          out.push_back(f.path + ":" + std::to_string(line) + ": a device ends the process");
      }
    }
    const bool logic = startsWith(f.path, "logic/");
    const bool services = startsWith(f.path, "services/");
    const bool audio = startsWith(f.path, "platform/audio/");
    const bool core = startsWith(f.path, "platform/core/");
    const bool x11 = startsWith(f.path, "platform/x11/");
    const bool wayland = startsWith(f.path, "platform/wayland/");
    // The idle companion talks to the session's own servers, X11's and
    // Wayland's among them; it draws nothing.
    const bool idle = startsWith(f.path, "platform/idle/");
    for (const Include& inc : includesOf(f.text)) {
      const std::string where = f.path + ":" + std::to_string(inc.line) + ": ";
      if (logic || services) {
        bool allowed;
        if (inc.angled) {
          allowed = standardHeader(inc.name);
        } else {
          allowed = startsWith(inc.name, "services/") || inc.name == "platform/platform.hpp" ||
                    (logic && (startsWith(inc.name, "logic/") || inc.name == "captions.inc")) ||
                    (services && inc.name == "font8x16.inc");
        }
        if (!allowed) out.push_back(where + "the " + (logic ? "logic" : "services") + " may not include " + inc.name);
      }
      // The terminal's renderer reads the display service's font to find the
      // text in the picture; nothing else of a service is a backend's.
      const bool font = startsWith(f.path, "platform/terminal/term_renderer.") && inc.name == "services/display.hpp";
      if (displayBackend(f.path) && !inc.angled && startsWith(inc.name, "services/") && !font)
        out.push_back(where + "a display backend may not include " + inc.name);
      if (sdlHeader(inc.name) && !audio) out.push_back(where + "SDL outside the sound device: " + inc.name);
      if (xlibHeader(inc.name) && !x11 && !idle) out.push_back(where + "Xlib outside platform/x11: " + inc.name);
      if (waylandHeader(inc.name) && !wayland && !idle)
        out.push_back(where + "Wayland outside platform/wayland: " + inc.name);
      // The display systems and the sound are modules the saver loads at
      // run time: its entry names none of them, and a module takes of the
      // core only its interfaces and what has no state of the saver's (the
      // signal calls go to the saver through the module's host).
      if (startsWith(f.path, "app/saver_main.") && !inc.angled &&
          (startsWith(inc.name, "platform/x11/") || startsWith(inc.name, "platform/wayland/") ||
           startsWith(inc.name, "platform/audio/")))
        out.push_back(where + "the saver links a module's device: " + inc.name);
      if ((x11 || wayland || audio) && !inc.angled && startsWith(inc.name, "platform/core/") &&
          !moduleCoreHeader(inc.name))
        out.push_back(where + "a module may not take the core's " + inc.name);
      if (core && !inc.angled &&
          (startsWith(inc.name, "platform/window/") || startsWith(inc.name, "platform/audio/") ||
           startsWith(inc.name, "platform/terminal/") || startsWith(inc.name, "platform/x11/") ||
           startsWith(inc.name, "platform/wayland/")))
        out.push_back(where + "the core may not include a device: " + inc.name);
    }
  }
  return out;
}

// The program's own sources: the entries, the logic, the services and the
// machines (tests and tools are clients, not layers).
std::vector<SourceFile> programSources() {
  namespace fs = std::filesystem;
  const fs::path root = VOLTWING_SOURCE_DIR;
  std::vector<SourceFile> files;
  for (const char* top : {"app", "logic", "services", "platform"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::ostringstream text;
      text << in.rdbuf();
      files.push_back({fs::relative(entry.path(), root).generic_string(), text.str()});
    }
  }
  return files;
}

TEST(Layering, TheSourceTreeKeepsTheIncludeRule) {
  const auto files = programSources();
  // The walk found the layers (a wrong root would find nothing and pass).
  const auto has = [&](const std::string& p) {
    return std::any_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.path == p; });
  };
  ASSERT_TRUE(has("logic/cycle.cpp"));
  ASSERT_TRUE(has("services/timer.cpp"));
  ASSERT_TRUE(has("platform/x11/x11_backend.cpp"));
  const auto violations = layeringViolations(files);
  for (const auto& v : violations) ADD_FAILURE() << v;
}

TEST(Layering, PlantedBreachesAreFound) {
  struct Case {
    const char* path;
    const char* text;
    const char* expected;  // a part of the one report; empty: none
  };
  const Case cases[] = {
      {"logic/cycle.cpp", "#include \"services/timer.hpp\"\n#include <cstdint>\n", ""},
      {"logic/cycle.cpp", "#include \"platform/platform.hpp\"\n#include \"logic/saver.hpp\"\n", ""},
      {"services/display.cpp", "#include \"font8x16.inc\"\n", ""},
      {"logic/cycle.cpp", "#include <vector>\n  #  include \"platform/sim/sim_platform.hpp\"\n",
       "logic/cycle.cpp:2: the logic may not include platform/sim/sim_platform.hpp"},
      {"services/timer.cpp", "#include <unistd.h>\n", "the services may not include unistd.h"},
      {"services/tone.cpp", "#include \"logic/saver.hpp\"\n", "the services may not include logic/saver.hpp"},
      {"services/display.cpp", "#include \"captions.inc\"\n", "may not include captions.inc"},
      {"platform/core/real_platform.cpp", "#include <SDL2/SDL.h>\n", "SDL outside the sound device"},
      {"platform/terminal/terminal_backend.cpp", "#include <X11/Xlib.h>\n", "Xlib outside platform/x11"},
      {"platform/audio/sdl_audio_device.cpp", "#include <X11/Xlib.h>\n", "Xlib outside platform/x11"},
      {"platform/core/real_platform.cpp", "#include \"platform/window/window_backend.hpp\"\n",
       "the core may not include a device"},
      {"platform/wayland/seat.cpp", "#include <SDL2/SDL_scancode.h>\n", "SDL outside the sound device"},
      {"platform/x11/x11_backend.cpp", "#include <SDL2/SDL_syswm.h>\n", "SDL outside the sound device"},
      {"platform/wayland/window.cpp", "#include <X11/Xlib.h>\n", "Xlib outside platform/x11"},
      {"platform/audio/sdl_audio_device.cpp", "#include <SDL2/SDL.h>\n", ""},
      {"platform/wayland/client.cpp", "#include <wayland-client.h>\n#include \"xdg-shell-client-protocol.h\"\n", ""},
      {"platform/wayland/seat.hpp", "#include <xkbcommon/xkbcommon.h>\n", ""},
      {"platform/core/real_platform.cpp", "#include <wayland-client.h>\n", "Wayland outside platform/wayland"},
      {"app/saver_main.cpp", "#include <xkbcommon/xkbcommon.h>\n", "Wayland outside platform/wayland"},
      {"platform/x11/x11_backend.cpp", "#include \"viewporter-client-protocol.h\"\n",
       "Wayland outside platform/wayland"},
      {"platform/wayland/window.cpp", "#include <SDL2/SDL_scancode.h>\n", "SDL outside the sound device"},
      {"platform/core/real_platform.cpp", "#include \"platform/wayland/backend.hpp\"\n",
       "the core may not include a device"},
      {"app/saver_main.cpp", "#include \"SDL.h\"\n", "SDL outside the sound device"},
      // The backends report; the core's RealPlatform tells the services.
      {"platform/x11/x11_backend.cpp", "#include \"services/timer.hpp\"\n",
       "platform/x11/x11_backend.cpp:1: a display backend may not include services/timer.hpp"},
      {"platform/terminal/terminal_backend.hpp", "#include \"services/display.hpp\"\n",
       "a display backend may not include services/display.hpp"},
      {"platform/terminal/term_renderer.hpp", "#include \"services/display.hpp\"\n", ""},
      {"platform/wayland/seat.cpp", "void f() {\n  keyInterrupt (event);\n}\n",
       "platform/wayland/seat.cpp:2: a device calls the service keyInterrupt"},
      {"platform/window/window_backend.cpp", "setLockStates(true, false, false);\n", "calls the service setLockStates"},
      {"platform/terminal/term_renderer.cpp", "const auto& d = displayState();\n", "calls the service displayState"},
      {"platform/x11/x11_backend.cpp", "if (closed) vw::endProgram(EndReason::window);\n",
       "calls the service endProgram"},
      {"platform/terminal/terminal_backend.cpp", "throw ProgramEnd{0};\n", "a device throws ProgramEnd"},
      {"platform/wayland/client.cpp", "  std::exit(1);\n", "platform/wayland/client.cpp:1: a device ends the process"},
      {"platform/x11/x11_backend.cpp", "_exit(0);\n", "a device ends the process"},
      {"platform/audio/sdl_audio_device.cpp", "abort();\n", "a device ends the process"},
      {"platform/core/timer_handover.cpp", "endProgram(EndReason::window);\n",
       "the core outside RealPlatform calls the service endProgram"},
      {"platform/core/real_platform.cpp", "keyInterrupt(e);\nsetLockStates(a, b, c);\nendProgram(r);\n", ""},
      // Names in comments, messages and other names are no calls.
      {"platform/x11/x11_backend.cpp",
       "// keyInterrupt(e) is the core's\n/* endProgram(x) */ const char* s = \"exit(1) \\\" abort()\";\n"
       "int myexit(int); bool atexit_(); char c = '(';\nx.exit(); ProgramEnded();\n",
       ""},
      {"platform/x11/x11_backend.cpp", "#include <X11/Xlib.h>\n#include <X11/extensions/XShm.h>\n", ""},
      {"platform/wayland/client.cpp", "#include <wayland-client.h>\n", ""},
      {"platform/idle/x11_idle.cpp", "#include <X11/Xlib.h>\n#include <wayland-client.h>\n", ""},
      {"platform/idle/policy.cpp", "#include <SDL2/SDL.h>\n", "SDL outside the sound device"},
      // The saver loads its display systems and its sound as modules.
      {"app/saver_main.cpp", "#include \"platform/x11/x11_backend.hpp\"\n",
       "app/saver_main.cpp:1: the saver links a module's device: platform/x11/x11_backend.hpp"},
      {"app/saver_main.cpp", "#include \"platform/wayland/backend.hpp\"\n", "the saver links a module's device"},
      {"app/saver_main.cpp", "#include \"platform/audio/sdl_audio_device.hpp\"\n", "the saver links a module's device"},
      {"app/saver_main.cpp",
       "#include \"platform/core/modules.hpp\"\n#include \"platform/terminal/terminal_backend.hpp\"\n", ""},
      {"app/record_main.cpp", "#include \"platform/x11/x11_backend.hpp\"\n", ""},
      {"platform/x11/module.cpp",
       "#include \"platform/core/module_host.hpp\"\n#include \"platform/core/process.hpp\"\n", ""},
      {"platform/wayland/client.cpp", "#include \"platform/core/real_platform.hpp\"\n",
       "a module may not take the core's platform/core/real_platform.hpp"},
      {"platform/x11/x11_backend.cpp", "#include \"platform/core/modules.hpp\"\n", "a module may not take the core's"},
      {"platform/audio/sdl_audio_device.cpp", "#include \"platform/core/timer_handover.hpp\"\n",
       "a module may not take the core's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(" / ") + c.text);
    const auto found = layeringViolations({{c.path, c.text}});
    if (*c.expected == '\0') {
      EXPECT_TRUE(found.empty()) << found.front();
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_NE(found[0].find(c.expected), std::string::npos) << found[0];
    }
  }
}

}  // namespace
}  // namespace vw::test
