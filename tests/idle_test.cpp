// The idle companion's own parts: when it starts and ends the saver, its
// command line, and its autostart entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/idle/autostart.hpp"
#include "platform/idle/options.hpp"
#include "platform/idle/policy.hpp"
#include "temp_dir.hpp"

namespace vw::idle {
// Readable failures: the action's name, not its bytes.
void PrintTo(Action a, std::ostream* os) {
  *os << (a == Action::startSaver ? "startSaver" : a == Action::stopSaver ? "stopSaver" : "none");
}
}  // namespace vw::idle

namespace {

using vw::idle::Action;
using vw::idle::Policy;

// One event fed to the policy at a time (ms), and the action it should give.
struct Step {
  const char* event;  // idle, active, inhibit, uninhibit, lock, unlock, other, noother, ended, time
  std::int64_t atMs;
  Action expected;
};

Action feed(Policy& p, const Step& s) {
  const std::string e = s.event;
  if (e == "idle") return p.sessionIdle();
  if (e == "active") return p.sessionActive(s.atMs);
  if (e == "inhibit") return p.inhibited(true);
  if (e == "uninhibit") return p.inhibited(false);
  if (e == "lock") return p.locked(true);
  if (e == "unlock") return p.locked(false);
  if (e == "other") return p.otherDaemon(true);
  if (e == "noother") return p.otherDaemon(false);
  if (e == "ended") return p.saverEnded();
  if (e == "time") return p.timeReached(s.atMs);
  ADD_FAILURE() << "unknown event " << e;
  return Action::none;
}

struct Story {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Story& story, std::ostream* os) { *os << story.name; }

constexpr Action start = Action::startSaver;
constexpr Action stop = Action::stopSaver;
constexpr Action none = Action::none;
constexpr std::int64_t grace = Policy::defaultGraceMs;

class PolicyStory : public testing::TestWithParam<Story> {};

TEST_P(PolicyStory, GivesTheActionsInOrder) {
  Policy p;
  int i = 0;
  for (const Step& s : GetParam().steps) {
    EXPECT_EQ(feed(p, s), s.expected) << "step " << i << " (" << s.event << " at " << s.atMs << " ms)";
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Idle, PolicyStory,
    testing::Values(
        // A key ends the saver by itself; the next idle starts it again.
        Story{"KeyThenNextIdle",
              {{"idle", 0, start},
               {"active", 100, none},
               {"ended", 2000, none},
               {"time", 100 + grace, none},
               {"idle", 9000, start}}},
        // The session turns active (a mouse moved) and the saver is still up
        // after the grace: it is ended, once.
        Story{"ActiveWithoutKey",
              {{"idle", 0, start},
               {"active", 500, none},
               {"time", 500 + grace - 1, none},
               {"time", 500 + grace, stop},
               {"time", 600 + grace, none},
               {"ended", 700 + grace, none}}},
        // Activity again during the grace does not push the deadline on.
        Story{"GraceFromFirstActivity",
              {{"idle", 0, start},
               {"active", 500, none},
               {"idle", 900, none},
               {"active", 5000, none},
               {"time", 500 + grace, stop}}},
        // A saver that ended on its own is not started again in the same idle
        // stretch, but in the next one.
        Story{"EndedWhileIdle",
              {{"idle", 0, start},
               {"ended", 100, none},
               {"idle", 200, none},
               {"active", 300, none},
               {"idle", 400, start}}},
        // Idle again before the saver got round to ending: that is the next stretch.
        Story{"IdleBeforeTheEnd",
              {{"idle", 0, start}, {"active", 100, none}, {"idle", 3000, none}, {"ended", 3100, start}}},
        // Nothing starts while an inhibitor is held; its release while still
        // idle starts the saver.
        Story{"Inhibited",
              {{"inhibit", 0, none},
               {"idle", 100, none},
               {"active", 200, none},
               {"idle", 300, none},
               {"uninhibit", 400, start}}},
        Story{"InhibitedWhileRunning",
              {{"idle", 0, start},
               {"inhibit", 100, stop},
               {"ended", 200, none},
               {"uninhibit", 300, none},
               {"active", 400, none},
               {"idle", 500, start}}},
        // The lock screen goes first: the saver ends, and none starts under it.
        Story{"Locked",
              {{"idle", 0, start},
               {"lock", 100, stop},
               {"lock", 150, none},
               {"ended", 200, none},
               {"active", 300, none},
               {"idle", 400, none},
               {"unlock", 500, start}}},
        Story{"OtherDaemon", {{"other", 0, none}, {"idle", 100, none}, {"noother", 200, start}}},
        // Nothing at all while the session is active.
        Story{"ActiveOnly", {{"active", 0, none}, {"time", grace * 2, none}, {"ended", grace * 3, none}}}),
    [](const testing::TestParamInfo<Story>& story) { return std::string(story.param.name); });

TEST(PolicyDeadline, GraceAsGiven) {
  Policy p(3000);
  p.sessionIdle();
  p.sessionActive(500);
  EXPECT_EQ(p.timeReached(3499), Action::none);
  EXPECT_EQ(p.timeReached(3500), Action::stopSaver);
}

TEST(PolicyDeadline, OnlyWhileTheSaverWaitsToEnd) {
  Policy p;
  EXPECT_FALSE(p.deadline());
  p.sessionIdle();
  EXPECT_FALSE(p.deadline());
  p.sessionActive(1000);
  ASSERT_TRUE(p.deadline());
  EXPECT_EQ(*p.deadline(), 1000 + grace);
  p.saverEnded();
  EXPECT_FALSE(p.deadline());
}

struct OptionCase {
  std::vector<std::string> args;
  std::string error;  // part of the message, "" for none
  int timeout;        // 0: none
  std::string saver;
  vw::idle::Options::Command command;
};

TEST(IdleOptions, Table) {
  using C = vw::idle::Options::Command;
  const std::vector<OptionCase> cases = {
      {{}, "", 0, "", C::watch},
      {{"--timeout", "300"}, "", 300, "", C::watch},
      {{"--timeout=5", "--saver=/opt/v"}, "", 5, "/opt/v", C::watch},
      {{"--enable", "--timeout", "60"}, "", 60, "", C::enable},
      {{"--disable"}, "", 0, "", C::disable},
      {{"--grace", "3"}, "", 0, "", C::watch},
      {{"--grace", "0"}, "whole seconds", 0, "", C::watch},
      {{"--timeout", "0"}, "whole seconds", 0, "", C::watch},
      {{"--timeout", "5s"}, "whole seconds", 0, "", C::watch},
      {{"--timeout", "86401"}, "whole seconds", 0, "", C::watch},
      {{"--timeout"}, "needs a value", 0, "", C::watch},
      {{"--verbose=1"}, "takes no value", 0, "", C::watch},
      {{"--enable", "--disable"}, "choose one", 0, "", C::watch},
      {{"-t"}, "unknown argument", 0, "", C::watch},
  };
  for (const OptionCase& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const auto parsed = vw::idle::parseOptions(c.args);
    if (!c.error.empty()) {
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << line << "gave: " << parsed.error;
      continue;
    }
    EXPECT_EQ(parsed.error, "") << line;
    EXPECT_EQ(parsed.options.timeoutSeconds.value_or(0), c.timeout) << line;
    EXPECT_EQ(parsed.options.saver, c.saver) << line;
    EXPECT_EQ(parsed.options.command, c.command) << line;
  }
}

TEST(IdleOptions, EntryArgumentsGiveTheSameOptions) {
  const auto parsed =
      vw::idle::parseOptions({"--saver", "/a b/voltwing", "--timeout", "42", "--grace", "7", "--verbose"});
  ASSERT_EQ(parsed.error, "");
  const auto again = vw::idle::parseOptions(vw::idle::optionArguments(parsed.options));
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.options.timeoutSeconds, 42);
  EXPECT_EQ(again.options.saver, "/a b/voltwing");
  EXPECT_EQ(again.options.graceSeconds, 7);
}

TEST(Autostart, Folder) {
  EXPECT_EQ(vw::idle::autostartDir("/x/conf", "/home/u"), "/x/conf/autostart");
  EXPECT_EQ(vw::idle::autostartDir("relative", "/home/u"), "/home/u/.config/autostart");
  EXPECT_EQ(vw::idle::autostartDir(nullptr, "/home/u"), "/home/u/.config/autostart");
  EXPECT_EQ(vw::idle::autostartDir(nullptr, nullptr), "");
}

TEST(Autostart, ExecQuoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/voltwing-idle", "/usr/bin/voltwing-idle"},
      {"--timeout=60", "--timeout=60"},
      {"/home/a b/voltwing", "\"/home/a b/voltwing\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/100%", "/x/100%%"},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(vw::idle::execArgument(arg), expected) << arg;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, EnableThenDisable) {
  namespace fs = std::filesystem;
  const vw::test::TempDir temp;
  const fs::path dir = temp.path();
  std::string message;
  const fs::path entry = dir / "autostart" / "voltwing-idle.desktop";

  ASSERT_TRUE(
      vw::idle::enableAutostart((dir / "autostart").string(), "", "/opt/vw/voltwing-idle", {"--timeout=60"}, message))
      << message;
  const std::string text = readAll(entry);
  EXPECT_NE(text.find("\nExec=/opt/vw/voltwing-idle --timeout=60\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;

  // The packaged entry is copied as it is when no option changes it.
  const fs::path shipped = dir / "shipped.desktop";
  std::ofstream(shipped) << "[Desktop Entry]\nExec=voltwing-idle\n";
  ASSERT_TRUE(
      vw::idle::enableAutostart((dir / "autostart").string(), shipped.string(), "/usr/bin/voltwing-idle", {}, message));
  EXPECT_EQ(readAll(entry), "[Desktop Entry]\nExec=voltwing-idle\n");

  ASSERT_TRUE(vw::idle::disableAutostart((dir / "autostart").string(), message)) << message;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NE(message.find("removed"), std::string::npos);
  ASSERT_TRUE(vw::idle::disableAutostart((dir / "autostart").string(), message));
  EXPECT_NE(message.find("was not enabled"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "autostart"));
}

TEST(Autostart, NoFolder) {
  std::string message;
  EXPECT_FALSE(vw::idle::enableAutostart("", "", "/x", {}, message));
  EXPECT_FALSE(vw::idle::disableAutostart("", message));
}

}  // namespace
