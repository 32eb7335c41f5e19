// The include rule of the layers (HACKING.md), checked over the source tree:
// the logic and the services know only the services and the machine
// interface; SDL is known only to the window and the audio parts, Xlib only
// to the window; the real machine's core knows no device.
#include <gtest/gtest.h>

#include <algorithm>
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
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool sdlHeader(const std::string& name) { return startsWith(name, "SDL2/") || startsWith(name, "SDL"); }
bool xlibHeader(const std::string& name) { return startsWith(name, "X11/"); }
bool waylandHeader(const std::string& name) {
  return startsWith(name, "wayland-") || startsWith(name, "xkbcommon/") || startsWith(name, "xdg-shell");
}

// Every breach of the rule, one line each ("path:line: what").
std::vector<std::string> layeringViolations(const std::vector<SourceFile>& files) {
  std::vector<std::string> out;
  for (const SourceFile& f : files) {
    const bool logic = startsWith(f.path, "logic/");
    const bool services = startsWith(f.path, "services/");
    const bool window = startsWith(f.path, "platform/window/");
    const bool audio = startsWith(f.path, "platform/audio/");
    const bool core = startsWith(f.path, "platform/core/");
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
      if (sdlHeader(inc.name) && !window && !audio) out.push_back(where + "SDL outside the window and audio: " + inc.name);
      if (xlibHeader(inc.name) && !window) out.push_back(where + "Xlib outside the window: " + inc.name);
      if (waylandHeader(inc.name) && !window) out.push_back(where + "Wayland outside the window: " + inc.name);
      if (core && !inc.angled &&
          (startsWith(inc.name, "platform/window/") || startsWith(inc.name, "platform/audio/") ||
           startsWith(inc.name, "platform/terminal/")))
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
  ASSERT_TRUE(has("platform/window/window_backend.cpp"));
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
      {"platform/core/real_platform.cpp", "#include <SDL2/SDL.h>\n", "SDL outside the window and audio"},
      {"platform/terminal/terminal_backend.cpp", "#include <X11/Xlib.h>\n", "Xlib outside the window"},
      {"platform/audio/sdl_audio_device.cpp", "#include <X11/Xlib.h>\n", "Xlib outside the window"},
      {"platform/core/real_platform.cpp", "#include \"platform/window/window_backend.hpp\"\n",
       "the core may not include a device"},
      {"platform/window/window_backend.cpp", "#include <SDL2/SDL.h>\n#include <X11/Xlib.h>\n", ""},
      {"platform/audio/sdl_audio_device.cpp", "#include <SDL2/SDL.h>\n", ""},
      {"platform/window/wayland_backend.cpp", "#include <wayland-client.h>\n#include \"xdg-shell-client-protocol.h\"\n",
       ""},
      {"platform/core/real_platform.cpp", "#include <wayland-client.h>\n", "Wayland outside the window"},
      {"app/saver_main.cpp", "#include <xkbcommon/xkbcommon.h>\n", "Wayland outside the window"},
      {"app/saver_main.cpp", "#include \"SDL.h\"\n", "SDL outside the window and audio"},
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
