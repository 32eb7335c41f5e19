#pragma once
// Shared set-up for tests that drive the services and the logic in-process on
// the simulated machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "logic/saver.hpp"
#include "platform/keys/key_names.hpp"
#include "platform/sim/sim_platform.hpp"
#include "services/arithmetic.hpp"
#include "services/check_points.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/random.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"
#include "tests/temp_dir.hpp"

namespace vw::test {

// An empty regular file, made once for the test program.
inline const std::string& emptyFile() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/voltwing-test-empty-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    static struct Remover {
      std::string path;
      ~Remover() { unlink(path.c_str()); }
    } remover{tmpl};
    return std::string(tmpl);
  }();
  return path;
}

// Standard input redirected from an empty file, so that an error report
// needs no key.
inline SimOptions quietOptions() {
  SimOptions o;
  o.stdinPath = emptyFile();
  return o;
}

// Every test starts without a machine or a run log: a test that runs the
// saver on a machine of its own leaves the services pointing at it, and the
// next test must not reach a machine that is gone.
class MachineReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    setPlatform(nullptr);
    setRunLog(nullptr);
  }
};
inline const bool machineResetInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new MachineReset);
  return true;
}();

inline void resetAll() { resetAllState(); }

class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(SimOptions options = quietOptions()) : sim(std::move(options)) {}
  void SetUp() override {
    setPlatform(&sim);
    setRunLog(&sim);
    resetAll();
  }
  // The message of the run-time error that `body` raises, or "" if none.
  std::string errorFrom(const std::function<void()>& body) {
    const std::size_t before = sim.reportedErrors().size();
    try {
      body();
    } catch (const ProgramEnd&) {
    }
    if (sim.reportedErrors().size() == before) return "";
    const std::string& line = sim.reportedErrors().back();
    return line.substr(0, line.find(" in "));
  }
  void enterGraphics() { setScreenMode(12); }
  int countColour(int colour) const {
    int n = 0;
    for (auto p : displayState().surface) n += p == colour;
    return n;
  }

  SimPlatform sim;
};

}  // namespace vw::test

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vw::test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line of the recorder's log.
struct LogEvent {
  double t = 0;
  std::string event;
  std::string line;
  // A number field of the line (NaN when absent).
  double num(const std::string& field) const {
    const std::string key = "\"" + field + "\": ";
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(line.c_str() + at + key.size(), nullptr);
  }
  std::string str(const std::string& field) const {
    const std::string key = "\"" + field + "\": \"";
    const auto at = line.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
  }
};

inline std::vector<LogEvent> parseLog(const std::string& text) {
  std::vector<LogEvent> events;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    LogEvent e;
    e.line = line;
    e.t = e.num("t");
    e.event = e.str("event");
    events.push_back(e);
  }
  return events;
}

inline std::vector<LogEvent> only(const std::vector<LogEvent>& all, const std::string& event) {
  std::vector<LogEvent> out;
  for (const auto& e : all)
    if (e.event == event) out.push_back(e);
  return out;
}

// A whole run of the saver on the simulated machine, in this process.
struct RunResult {
  int status = -1;
  std::vector<LogEvent> log;
  std::vector<std::string> reported;
  std::array<std::uint8_t, screenWidth * screenHeight> lastScreen{};
};

inline RunResult runRecorded(SimOptions options) {
  TempDir dir;
  options.logPath = dir.file("log.jsonl");
  SimPlatform sim(options);
  RunResult run;
  EXPECT_TRUE(sim.prepare());
  run.status = runSaver(sim, sim);
  EXPECT_TRUE(sim.finish());
  run.log = parseLog(readFile(options.logPath));
  run.reported = sim.reportedErrors();
  run.lastScreen = displayState().surface;
  return run;
}

// The characters of a text row as they stand on a surface (cells that match
// no glyph read as '?'; blank cells as spaces).
inline std::string textRow(const std::array<std::uint8_t, screenWidth * screenHeight>& surface, int row) {
  std::string out;
  for (int col = 1; col <= textColumns; ++col) {
    char found = '?';
    for (int c = 32; c <= 126 && found == '?'; ++c) {
      const std::uint8_t* g = glyphOf(static_cast<unsigned char>(c));
      bool same = true;
      for (int y = 0; y < cellHeight && same; ++y)
        for (int x = 0; x < cellWidth && same; ++x) {
          const bool ink = surface[static_cast<std::size_t>((row - 1) * cellHeight + y) * screenWidth +
                                   static_cast<std::size_t>((col - 1) * cellWidth + x)] != 0;
          same = ink == ((g[y] & (0x80 >> x)) != 0);
        }
      if (same) found = static_cast<char>(c);
    }
    out += found;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A named key pressed and released at `seconds` of a simulated run.
inline ScriptedKey keyAt(double seconds, const std::string& name) {
  auto events = keys::keyEvents(name);
  EXPECT_TRUE(events.has_value()) << name;
  return {secondsToCycles(seconds), name, events.value_or(std::vector<ScanEvent>{})};
}
}  // namespace vw::test
