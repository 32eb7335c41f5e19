// voltwing-record as a user runs it: options, output files, errors.
#include <fcntl.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "services/graphics.hpp"
#include "tests/support.hpp"

namespace vw::test {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the recorder with arguments (each single-quoted for the shell).
Result record(const std::vector<std::string>& args, const std::string& dir) {
  std::string cmd = std::string("'") + VOLTWING_RECORD + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + dir + "/out' 2>'" + dir + "/err'";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(dir + "/out");
  r.err = readFile(dir + "/err");
  return r;
}

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const std::size_t i =
        3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
    return static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  }
};

Image readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return Image{};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

TEST(RecorderTest, BadCommandLinesAreRefusedBeforeAnythingRuns) {
  TempDir dir;
  const std::string log = dir.file("log");
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},           {"--seconds", "soon"}, {"--seconds"},      {"--start", "25:00:00.00"},
      {"--start", "12:00:00.5"},  {"--key", "5"},        {"--key", "5=f13"}, {"--key", "x=a"},
      {"--snapshot", "shot.png"}, {"--gif", ""},         {"extra"},
  };
  for (auto args : cases) {
    SCOPED_TRACE(args[0]);
    args.insert(args.begin(), {"--log", log});
    const Result r = record(args, dir.path());
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("voltwing-record: ", 0), 0u) << r.err;
    EXPECT_TRUE(readFile(log).empty());
  }
}

// Options that take one value, given twice; values where none is taken;
// several outputs sent to standard output. Each is refused with status 64 and
// a line naming the fault, and nothing runs (standard output stays empty).
TEST(RecorderTest, AmbiguousCommandLinesAreRefused) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  struct Case {
    std::vector<std::string> args;
    std::string named;  // in the message
  };
  const std::vector<Case> cases = {
      {{"--help=x"}, "'--help' takes no value"},
      {{"--version=3"}, "'--version' takes no value"},
      {{"--seconds", "1", "--seconds", "2"}, "'--seconds' given twice"},
      {{"--start", "10:00", "--start=11:00"}, "'--start' given twice"},
      {{"--stdin", "/dev/null", "--stdin", "/dev/null"}, "'--stdin' given twice"},
      {{"--gif", a, "--gif", b}, "'--gif' given twice"},
      {{"--wav", a, "--wav=" + b}, "'--wav' given twice"},
      {{"--log", a, "--log", "-"}, "'--log' given twice"},
      {{"--gif", "-", "--log", "-"}, "standard output"},
      {{"--wav", "-", "--gif", "-"}, "standard output"},
      {{"--snapshot", "1=-", "--snapshot", "2=-"}, "standard output"},
      {{"--log", "-", "--snapshot", "1=-"}, "standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Result r = record(c.args, dir.path());
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(readFile(a).empty() && readFile(b).empty());
  }
  // Keys and snapshots are many by nature.
  EXPECT_EQ(record({"--seconds", "3", "--key", "1=a", "--key", "2=b", "--snapshot", "1=" + a, "--snapshot", "2=" + b},
                   dir.path())
                .status,
            0);
}

// "-" sends any one output to standard output: the same bytes as the file
// would hold, whether standard output is a file or a pipe (the WAV, whose
// header is completed last, included).
TEST(RecorderTest, ADashSendsAnyOutputToStandardOutput) {
  TempDir dir;
  const std::string rec = std::string("'") + VOLTWING_RECORD + "' --seconds 9 ";
  struct Case {
    std::string toFile, toStdout;
  };
  const std::vector<Case> cases = {
      {"--gif " + dir.file("file"), "--gif -"},
      {"--wav " + dir.file("file"), "--wav -"},
      {"--snapshot 8.5=" + dir.file("file"), "--snapshot 8.5=-"},
      {"--log " + dir.file("file"), "--log -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toStdout);
    std::remove(dir.file("file").c_str());
    ASSERT_EQ(std::system((rec + c.toFile + " >/dev/null").c_str()), 0);
    const std::string expected = readFile(dir.file("file"));
    ASSERT_GT(expected.size(), 100u);
    ASSERT_EQ(std::system((rec + c.toStdout + " >'" + dir.file("redirected") + "'").c_str()), 0);
    EXPECT_TRUE(readFile(dir.file("redirected")) == expected) << "to a file";
    ASSERT_EQ(std::system(("{ " + rec + c.toStdout + "; echo $? >'" + dir.file("status") + "'; } | cat >'" +
                           dir.file("piped") + "'")
                              .c_str()),
              0);
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
    EXPECT_TRUE(readFile(dir.file("piped")) == expected) << "to a pipe";
    EXPECT_FALSE(std::ifstream(dir.file("-")).good()) << "a file named - was made";
  }
}

// --stdin - gives the saver the recorder's own standard input: a byte there
// ends the run at the first key check, its end ends it at once; the null
// device there is the console, as it is for the saver.
TEST(RecorderTest, StdinDashIsTheRecordersOwnInput) {
  TempDir dir;
  std::ofstream(dir.file("empty")).close();
  const std::string rec = std::string("'") + VOLTWING_RECORD + "' --seconds 12 --stdin - --log - ";
  struct Case {
    std::string feed, from, reason;
  };
  const std::vector<Case> cases = {
      {"printf x | ", "", "key"}, {"", "<'" + dir.file("empty") + "'", "stdin-end"}, {"", "</dev/null", "time-limit"}};
  for (const auto& [feed, from, reason] : cases) {
    SCOPED_TRACE(reason);
    const std::string cmd = feed + rec + from + " >'" + dir.file("log") + "'";
    ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
    const auto log = parseLog(readFile(dir.file("log")));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().str("reason"), reason);
  }
}

TEST(RecorderTest, HelpAndVersion) {
  TempDir dir;
  Result r = record({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--start", "--seconds", "--key", "--stdin", "--snapshot", "--gif", "--wav", "--log"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = record({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("voltwing-record ", 0), 0u);
}

TEST(RecorderTest, UnwritableOutputsFailWithAMessageAndLeaveNothing) {
  TempDir dir;
  for (const std::string option : {"--gif", "--wav", "--log"}) {
    SCOPED_TRACE(option);
    const Result r = record({"--seconds", "2", option, "/nonexistent/folder/out"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/folder/out"), std::string::npos) << r.err;
  }
  const Result snap = record({"--seconds", "2", "--snapshot", "1=/nonexistent/x.png"}, dir.path());
  EXPECT_EQ(snap.status, 1);
  EXPECT_NE(snap.err.find("/nonexistent/x.png"), std::string::npos);
  // A snapshot after the end of the run is reported, not silently dropped.
  const Result late = record({"--seconds", "2", "--snapshot", "5=" + dir.file("late.png")}, dir.path());
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.err.find("late.png"), std::string::npos);
  EXPECT_TRUE(readFile(dir.file("late.png")).empty());
  // A log that cannot be written to the end is an error too.
  const int raw =
      std::system((std::string("'") + VOLTWING_RECORD + "' --seconds 3 --log - >/dev/full 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 1);
}

TEST(RecorderTest, TheSplashSnapshotShowsYellowTextAndTheHomeBolt) {
  TempDir dir;
  const Result r = record({"--snapshot", "0.5=" + dir.file("splash.png"), "--seconds", "1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Image png = readPng(dir.file("splash.png"));
  ASSERT_EQ(png.width, 640);
  ASSERT_EQ(png.height, 480);
  // The same moment in this process: every pixel must agree.
  SimOptions o;
  o.endCycle = secondsToCycles(0.5);
  SimPlatform sim(o);
  runSaver(sim, sim);
  int yellow = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const std::uint32_t c = png.at(x, y);
      ASSERT_TRUE(c == 0 || c == 0xFFFF55) << x << "," << y;
      const auto index = displayState().surface[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)];
      ASSERT_EQ(c == 0xFFFF55, index == 14) << x << "," << y;
      yellow += c != 0;
    }
  // Text from pixel column 136 on rows 1-7 and nothing below row 10.
  int textInk = 0;
  for (int y = 0; y < 7 * 16; ++y)
    for (int x = 136; x < 640; ++x) textInk += png.at(x, y) != 0;
  EXPECT_GT(textInk, 1000);
  for (int y = 160; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(png.at(x, y), 0u);
  EXPECT_EQ(yellow - textInk, 332 + 3544);
}

TEST(RecorderTest, ABoltSnapshotMatchesTheFigureAtItsLoggedPlace) {
  TempDir dir;
  // The second bolt of the cycle stands on a cleared screen from its tick on.
  const Result first = record({"--seconds", "12", "--log", dir.file("log")}, dir.path());
  ASSERT_EQ(first.status, 0);
  const auto log = parseLog(readFile(dir.file("log")));
  const auto bolts = only(log, "bolt");
  ASSERT_GE(bolts.size(), 3u);
  const double at = (bolts[1].t + bolts[2].t) / 2;
  const Result r =
      record({"--seconds", "12", "--snapshot", std::to_string(at) + "=" + dir.file("bolt.png")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Image png = readPng(dir.file("bolt.png"));
  ASSERT_EQ(png.width, 640);
  // The figure drawn here at the logged offset on a clear screen.
  SimPlatform sim(quietOptions());
  setPlatform(&sim);
  setRunLog(&sim);
  resetAll();
  setScreenMode(12);
  setForeground(14);
  saver().offsetX = static_cast<float>(bolts[1].num("x"));
  saver().offsetY = static_cast<float>(bolts[1].num("y"));
  rewindOutline();
  drawBolt();
  int lit = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool yellow = png.at(x, y) == 0xFFFF55;
      ASSERT_EQ(yellow, pixelAt(x, y) == 14) << x << "," << y;
      ASSERT_TRUE(yellow || png.at(x, y) == 0);
      lit += yellow;
    }
  if (bolts[1].num("x") <= 550 && bolts[1].num("y") <= 349) {
    EXPECT_EQ(lit, 3876);
  }
}

// Frequency of a stretch of samples, from its rising zero crossings.
double pitch(const std::vector<short>& s, double from, double to) {
  const auto a = static_cast<std::size_t>(from * 48000), b = static_cast<std::size_t>(to * 48000);
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = a; i + 1 < b; ++i)
    if (s[i] < 0 && s[i + 1] >= 0) {
      const double t = static_cast<double>(i) + static_cast<double>(-s[i]) / (s[i + 1] - s[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  return crossings > 1 ? (crossings - 1) * 48000.0 / (last - first) : 0;
}

int peak(const std::vector<short>& s, double from, double to) {
  int p = 0;
  for (auto i = static_cast<std::size_t>(from * 48000); i < static_cast<std::size_t>(to * 48000) && i < s.size(); ++i)
    p = std::max(p, std::abs(static_cast<int>(s[i])));
  return p;
}

TEST(RecorderTest, TheWavHoldsTheTuneAtItsPitchesAndPlaces) {
  TempDir dir;
  const Result r = record({"--seconds", "3", "--wav", dir.file("tune.wav"), "--log", dir.file("log")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* f = sf_open(dir.file("tune.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(f, samples.data(), info.frames);
  sf_close(f);
  EXPECT_NEAR(static_cast<double>(samples.size()) / 48000, 3.0, 0.001);
  const auto tones = only(parseLog(readFile(dir.file("log"))), "tone");
  ASSERT_EQ(tones.size(), 12u);
  const double toneTick = 2048.0 / timerHz;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    SCOPED_TRACE(i);
    const double start = tones[i].t, end = start + tones[i].num("ticks") * toneTick;
    if (tones[i].num("kind") == 1) {
      const double want = timerHz / tones[i].num("divisor");
      EXPECT_NEAR(pitch(samples, start + 0.005, end - 0.005), want, 1.0);
      EXPECT_GT(peak(samples, start + 0.005, end - 0.005), 2000);
    } else {
      EXPECT_LT(peak(samples, start + 0.004, end), 8);
    }
  }
  // Nothing before the tune and nothing after it.
  EXPECT_LT(peak(samples, 1.83, 3.0), 8);
  EXPECT_LT(peak(samples, 0.0, 0.0015), 8);
}

TEST(RecorderTest, TheGifHoldsTheRunAndTheLogGoesToStandardOutput) {
  TempDir dir;
  const Result r = record({"--seconds", "20", "--gif", dir.file("run.gif"), "--log", "-"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string gif = readFile(dir.file("run.gif"));
  ASSERT_GT(gif.size(), 100u);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  const auto log = parseLog(r.out);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().event, "exit");
  EXPECT_EQ(log.back().str("reason"), "time-limit");
  EXPECT_NEAR(log.back().t, 20.0, 1e-6);
}

}  // namespace
}  // namespace vw::test

namespace vw::test {
namespace {

int shell(const std::string& script) {
  const int raw = std::system(("bash -c '" + script + "'").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(RecorderFaults, DevicesArePassedThroughNotReplaced) {
  TempDir dir;
  const std::string rec = VOLTWING_RECORD;
  EXPECT_EQ(shell(rec + " --seconds 8 --gif /dev/null --log /dev/stdout >" + dir.file("out")), 0);
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_NE(readFile(dir.file("out")).find("\"event\": \"seed\""), std::string::npos);
  // A folder in the way is refused before anything is written.
  EXPECT_EQ(shell(rec + " --seconds 1 --gif " + dir.path() + " 2>/dev/null"), 1);
  // A link keeps being a link; its target gets the file.
  ASSERT_EQ(symlink(dir.file("real.png").c_str(), dir.file("link.png").c_str()), 0);
  EXPECT_EQ(shell(rec + " --seconds 1 --snapshot 0.5=" + dir.file("link.png")), 0);
  ASSERT_EQ(lstat(dir.file("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.file("real.png")).substr(1, 3), "PNG");
}

// The recorder's exit status with its standard output on a pipe whose
// reading end is already closed when it starts.
int statusIntoClosedPipe(const char* seconds) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    execl(VOLTWING_RECORD, VOLTWING_RECORD, "--seconds", seconds, "--log", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RecorderTest, StandardInputFollowsTheSaversRule) {
  // A regular file or a pipe is redirected input, whose first key check ends
  // the run; a character device such as /dev/null is the console, as it is
  // for the real saver started by a launcher, and the keys go on counting.
  TempDir dir;
  std::ofstream(dir.file("file")) << "q";
  struct Case {
    std::string stdinFrom, reason;
  };
  const Case cases[] = {
      {"/dev/null", "\"time-limit\""},
      {"/dev/zero", "\"time-limit\""},
      {dir.file("file"), "\"key\""},
      {"<(printf q)", "\"key\""},  // a pipe, as the shell gives it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stdinFrom);
    const std::string out = dir.file("log");
    EXPECT_EQ(shell(std::string(VOLTWING_RECORD) + " --seconds 12 --stdin " + c.stdinFrom + " --log " + out), 0);
    const auto exits = only(parseLog(readFile(out)), "exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_NE(exits[0].line.find("\"reason\": " + c.reason), std::string::npos) << exits[0].line;
  }
  // With /dev/null a key ends the run at the key check after the first
  // bolt's tick, as on the console.
  const std::string out = dir.file("keyed");
  EXPECT_EQ(shell(std::string(VOLTWING_RECORD) + " --seconds 30 --stdin /dev/null --key 7.5=x --log " + out), 0);
  const auto log = parseLog(readFile(out));
  EXPECT_EQ(only(log, "exit").at(0).str("reason"), "key");
  EXPECT_EQ(only(log, "bolt").size(), 1u);
}

TEST(RecorderFaults, ClosedOrBrokenStandardOutputIsAnError) {
  const std::string rec = VOLTWING_RECORD;
  // Nobody reads the log: not one line can be written, short run or long.
  EXPECT_EQ(statusIntoClosedPipe("1"), 1);
  EXPECT_EQ(statusIntoClosedPipe("600"), 1);
  // The reader goes away after one line while the log of a day, about 9 MB,
  // cannot fit in any pipe's buffer: the rest cannot be written.
  EXPECT_EQ(shell("set -o pipefail; " + rec +
                  " --seconds 86400 --log - 2>/dev/null | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}"),
            1);
  EXPECT_EQ(shell(rec + " --seconds 30 --log - >&- 2>/dev/null"), 1);
  EXPECT_EQ(shell(rec + " --seconds 30 --log - >/dev/full 2>/dev/null"), 1);
}

TEST(RecorderFaults, AFullDiskLeavesNoPartialFile) {
  TempDir dir;
  const std::string rec = VOLTWING_RECORD;
  // A file-size limit stands in for a full disk: writes fail part-way.
  for (const std::string option : {"--gif", "--wav", "--log"}) {
    SCOPED_TRACE(option);
    const std::string out = dir.file("big" + option.substr(2));
    EXPECT_EQ(shell("trap \"\" XFSZ; ulimit -f 16; " + rec + " --seconds 300 " + option + " " + out + " 2>/dev/null"),
              1);
    struct stat st {};
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a partial file was left";
  }
  // Nothing else was left in the folder either.
  EXPECT_EQ(shell("[ -z \"$(ls -A " + dir.path() + ")\" ]"), 0);
}

TEST(RecorderFaults, AReadOnlyFileSystemIsAnError) {
  struct stat st {};
  if (stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc";
  const std::string rec = VOLTWING_RECORD;
  EXPECT_EQ(shell(rec + " --seconds 2 --gif /proc/voltwing.gif 2>/dev/null"), 1);
}

// Another user's link in a shared sticky folder (the /tmp trap) is not
// followed: the run is refused before it starts, and the file it names is
// left as it was, or not made.
TEST(RecorderFaults, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  const std::string shared = dir.file("shared"), victim = dir.file("victim"), absent = dir.file("absent");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::ofstream(victim) << "keep";
  const std::string rec = VOLTWING_RECORD;
  struct Case {
    std::string option, target;
  };
  const Case cases[] = {{"--log", victim}, {"--gif", victim}, {"--wav", absent}, {"--snapshot 0.5=", absent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.target);
    const std::string link = shared + "/out";
    unlink(link.c_str());
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    const std::string sep = c.option.back() == '=' ? "" : " ";
    EXPECT_EQ(shell(rec + " --seconds 1 " + c.option + sep + link + " 2>" + dir.file("err")), 1);
    EXPECT_NE(readFile(dir.file("err")).find("symbolic link"), std::string::npos) << readFile(dir.file("err"));
    EXPECT_EQ(readFile(victim), "keep");
    struct stat st {};
    EXPECT_NE(stat(absent.c_str(), &st), 0) << "made through the link";
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// A file replaced by a new run keeps its permissions.
TEST(RecorderTest, AnExistingOutputKeepsItsMode) {
  TempDir dir;
  for (const mode_t mode : {0600, 0444, 0640}) {
    SCOPED_TRACE(mode);
    const std::string out = dir.file("out" + std::to_string(mode));
    std::ofstream(out) << "old";
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    ASSERT_EQ(record({"--seconds", "1", "--log", out}, dir.path()).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_NE(readFile(out).find("\"event\": \"exit\""), std::string::npos);
  }
}

// Two outputs in one file, however it is spelt, would lose one of them: the
// command line is refused, naming both.
TEST(RecorderTest, TwoOutputsInOneFileAreRefused) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  std::ofstream(b) << "b";
  ASSERT_EQ(link(b.c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink(b.c_str(), dir.file("soft").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {{"--log", a, "--gif", a}, "--log", "--gif"},
      {{"--gif", a, "--wav", a}, "--gif", "--wav"},
      {{"--log", a, "--wav", dir.path() + "/sub/../a"}, "--log", "--wav"},
      {{"--gif", a, "--snapshot", "1=" + dir.path() + "/./a"}, "--gif", "--snapshot"},
      {{"--snapshot", "1=" + a, "--snapshot", "2=" + a}, "--snapshot", "--snapshot"},
      {{"--log", b, "--gif", dir.file("hard")}, "--log", "--gif"},
      {{"--wav", dir.file("soft"), "--log", b}, "--wav", "--log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const Result r = record(c.args, dir.path());
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const auto first = r.err.find(c.first + " '"), second = r.err.rfind(c.second + " '");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << r.err;
    EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(a).good());
    EXPECT_EQ(readFile(b), "b");
  }
  // The null device takes any number of them.
  EXPECT_EQ(record({"--seconds", "1", "--gif", "/dev/null", "--wav", "/dev/null"}, dir.path()).status, 0);
}

// A recorder ended by a signal removes what it had not finished and ends by
// that signal, as an interrupted program does.
TEST(RecorderFaults, ASignalLeavesNoPartialFile) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::string wav = dir.file("a.wav"), gif = dir.file("a.gif"), log = dir.file("a.log");
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(VOLTWING_RECORD, VOLTWING_RECORD, "--seconds", "100000", "--wav", wav.c_str(), "--gif", gif.c_str(),
            "--log", log.c_str(), "--snapshot", ("90000=" + dir.file("a.png")).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    auto names = [&] {
      std::string all;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) all += e.path().filename().string() + " ";
      return all;
    };
    // Until the three are being written (the snapshot's folder may be
    // probed with a file of its own meanwhile, which must go too).
    auto started = [&] {
      const std::string all = names();
      return all.find("a.wav.part") != std::string::npos && all.find("a.gif.part") != std::string::npos &&
             all.find("a.log.part") != std::string::npos;
    };
    for (int i = 0; i < 1000 && !started(); ++i) usleep(10000);
    EXPECT_TRUE(started()) << names();
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(names(), "") << "left behind";
  }
}

// Sound beyond the 4 GiB a WAV's sizes can count is written as RF64: a run
// planned that long gets its header, even when it ends early.
TEST(RecorderTest, AWavBeyondFourGibIsRf64) {
  TempDir dir;
  struct Case {
    double seconds;
    int format;
    const char* magic;
  };
  for (const Case c : {Case{44800, SF_FORMAT_RF64, "RF64"}, Case{44700, SF_FORMAT_WAV, "RIFF"}}) {
    SCOPED_TRACE(c.magic);
    SimOptions options;
    options.endCycle = secondsToCycles(c.seconds);
    options.wavPath = dir.file("long.wav");
    SimPlatform sim(options);
    ASSERT_TRUE(sim.prepare());
    ASSERT_TRUE(sim.finish());
    EXPECT_EQ(readFile(options.wavPath).substr(0, 4), c.magic);
    SF_INFO info{};
    SNDFILE* f = sf_open(options.wavPath.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, c.format | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, 0);
    sf_close(f);
  }
}

// Redirected input that stays silent (a FIFO without a writer, a pipe whose
// writer says nothing) gives no key: the run ends at its time limit, not when
// the writer goes. A byte that comes while the run lasts is a key.
TEST(RecorderTest, SilentInputEndsAtTheTimeLimit) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string rec = std::string("timeout 25 ") + VOLTWING_RECORD + " --seconds 10 --log " + dir.file("log");
  struct Case {
    std::string command, reason;
  };
  const Case cases[] = {
      {rec + " --stdin " + fifo, "time-limit"},
      {"exec 3< <(exec sleep 40); p=$!; " + rec + " --stdin /dev/fd/3; s=$?; kill $p; exit $s", "time-limit"},
      {"exec 3< <(exec sleep 40); p=$!; " + rec + " --stdin - <&3; s=$?; kill $p; exit $s", "time-limit"},
      // A long time limit: the byte has all of it to come.
      {"timeout 60 " + std::string(VOLTWING_RECORD) + " --seconds 50 --log " + dir.file("log") +
           " --stdin - < <(sleep 0.3; printf x)",
       "key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::remove(dir.file("log").c_str());
    EXPECT_EQ(shell(c.command), 0) << "124 is a run that did not end";
    const auto exits = only(parseLog(readFile(dir.file("log"))), "exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].str("reason"), c.reason);
  }
}

}  // namespace
}  // namespace vw::test
