// The speaker renderer (pitch, band limit, fades, phase, level, determinism)
// and the WAV writer (round trip, failures that leave nothing behind).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/media/speaker_renderer.hpp"
#include "platform/media/wav_writer.hpp"
#include "tests/temp_dir.hpp"

namespace vw {
namespace {

constexpr double kTimerHz = 1'193'182.0;
constexpr int kRate = 48000;

double toneHz(int divisor) { return kTimerHz / (divisor == 0 ? 65536.0 : divisor); }

std::size_t at(double seconds, int rate = kRate) { return static_cast<std::size_t>(std::lround(seconds * rate)); }

// One change of the speaker's inputs at a given sample.
struct Event {
  double seconds;
  enum Kind { kGate, kDivisor } kind;
  int value;  // gate: 0/1; divisor: the count
};
Event gate(double s, bool on) { return {s, Event::kGate, on ? 1 : 0}; }
Event divisor(double s, int d) { return {s, Event::kDivisor, d}; }

// Renders `seconds` of audio, applying each event at its sample, in chunks of
// the given sizes (cycled), as an audio callback would ask for them.
std::vector<std::int16_t> renderScript(const std::vector<Event>& events, double seconds, int rate = kRate,
                                       const std::vector<std::size_t>& chunks = {512}) {
  SpeakerRenderer speaker(rate);
  std::vector<std::int16_t> out(at(seconds, rate));
  std::size_t pos = 0, chunk = 0, next = 0;
  while (pos < out.size()) {
    while (next < events.size() && at(events[next].seconds, rate) <= pos) {
      const Event& e = events[next++];
      if (e.kind == Event::kGate) {
        speaker.setGate(e.value != 0);
      } else {
        speaker.setDivisor(static_cast<std::uint16_t>(e.value));
      }
    }
    std::size_t n = std::min(chunks[chunk++ % chunks.size()], out.size() - pos);
    if (next < events.size()) n = std::min(n, at(events[next].seconds, rate) - pos);
    speaker.render(out.data() + pos, n);
    pos += n;
  }
  return out;
}

int peakIn(const std::vector<std::int16_t>& v, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) peak = std::max(peak, std::abs(int{v[i]}));
  return peak;
}

// Rising zero crossings in [from, to), in samples, interpolated between the
// two samples around each crossing.
std::vector<double> risingCrossings(const std::vector<std::int16_t>& v, std::size_t from, std::size_t to) {
  std::vector<double> t;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, v.size()); ++i) {
    if (i - 1 < from) continue;
    const double a = v[i - 1], b = v[i];
    if (a < 0 && b >= 0) t.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  return t;
}

template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// ---- pitch --------------------------------------------------------------

struct PitchCase {
  const char* name;
  int rate;
  std::vector<Event> events;
  double from, to;  // measured window, seconds
  int divisor;      // the tone expected there
};

class SpeakerPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(SpeakerPitch, ZeroCrossingsGiveTheTimerFrequency) {
  const PitchCase& c = GetParam();
  const auto v = renderScript(c.events, c.to, c.rate);
  const auto t = risingCrossings(v, at(c.from, c.rate), at(c.to, c.rate));
  ASSERT_GE(t.size(), 3u);
  const double hz = static_cast<double>(t.size() - 1) * c.rate / (t.back() - t.front());
  EXPECT_NEAR(hz, toneHz(c.divisor), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, SpeakerPitch,
    testing::Values(PitchCase{"F", kRate, {gate(0, true), divisor(0, 854)}, 0.01, 0.3, 854},
                    PitchCase{"EAfterF", kRate, {gate(0, true), divisor(0, 854), divisor(0.2, 904)}, 0.21, 0.6, 904},
                    PitchCase{"EAfterSilentPart",
                              kRate,
                              {gate(0, true), divisor(0, 854), divisor(0.2, 18), divisor(0.25, 904)},
                              0.26,
                              0.6,
                              904},
                    PitchCase{"FAt44100", 44100, {gate(0, true), divisor(0, 854)}, 0.01, 0.4, 854},
                    PitchCase{"FAt22050", 22050, {gate(0, true), divisor(0, 854)}, 0.01, 0.4, 854},
                    PitchCase{"EAt96000", 96000, {gate(0, true), divisor(0, 904)}, 0.01, 0.4, 904},
                    PitchCase{"LowestCount", kRate, {gate(0, true), divisor(0, 0)}, 0.01, 1.0, 0}),
    caseName<PitchCase>);

// ---- silence ------------------------------------------------------------

struct SilenceCase {
  const char* name;
  int rate;
  std::vector<Event> events;
  double quietFrom;  // seconds; from here on the output must be silent
  int maxAbs;
};

class SpeakerSilence : public testing::TestWithParam<SilenceCase> {};

TEST_P(SpeakerSilence, OutputStaysQuiet) {
  const SilenceCase& c = GetParam();
  const auto v = renderScript(c.events, 0.4, c.rate);
  EXPECT_LE(peakIn(v, at(c.quietFrom, c.rate), v.size()), c.maxAbs);
}

// Tones above the band must come out as their mean; a per-sample average
// would leave loud aliases for all of these (18 kHz for divisor 18, 0.5 kHz
// for 25 at 48 kHz, 3.6 kHz for 25 at 44.1 kHz).
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeakerSilence,
    testing::Values(SilenceCase{"NoDivisorLoaded", kRate, {gate(0, true)}, 0, 0},
                    SilenceCase{"GateNeverOn", kRate, {divisor(0, 854)}, 0, 0},
                    SilenceCase{"GateSwitchedOff", kRate, {gate(0, true), divisor(0, 854), gate(0.2, false)}, 0.203, 0},
                    SilenceCase{"GateOnAgainWithSilentDivisor",
                                kRate,
                                {gate(0, true), divisor(0, 854), divisor(0.1, 18), gate(0.2, false), gate(0.3, true)},
                                0.103,
                                0},
                    SilenceCase{"Divisor18", kRate, {gate(0, true), divisor(0, 18)}, 0, 2},
                    SilenceCase{
                        "Divisor18AfterTone", kRate, {gate(0, true), divisor(0, 854), divisor(0.2, 18)}, 0.203, 2},
                    SilenceCase{"Divisor25", kRate, {gate(0, true), divisor(0, 25)}, 0, 2},
                    SilenceCase{"Divisor40", kRate, {gate(0, true), divisor(0, 40)}, 0, 2},
                    SilenceCase{"Divisor50", kRate, {gate(0, true), divisor(0, 50)}, 0, 2},
                    SilenceCase{"Divisor25At44100", 44100, {gate(0, true), divisor(0, 25)}, 0, 2},
                    // The band follows the rate: what lies above a lower rate's half
                    // (the web page plays at the audio context's own rate) is silence
                    // there too, though it would be heard at 48 kHz.
                    SilenceCase{"Divisor100At22050", 22050, {gate(0, true), divisor(0, 100)}, 0, 2},
                    SilenceCase{"Divisor120At16000", 16000, {gate(0, true), divisor(0, 120)}, 0, 2},
                    SilenceCase{"Divisor18At96000", 96000, {gate(0, true), divisor(0, 18)}, 0, 2}),
    caseName<SilenceCase>);

// ---- fades at note starts and ends --------------------------------------

struct FadeCase {
  const char* name;
  std::vector<Event> events;
  double eventAt;  // seconds
  bool starts;     // the event starts a tone (else it stops one)
};

class SpeakerFade : public testing::TestWithParam<FadeCase> {};

// A click is a sudden start or stop. The tone must fade in or out: barely
// there (or still almost full) in the first 0.25 ms, complete within 2 ms so
// the notes stay where they are.
TEST_P(SpeakerFade, ToneFadesInsteadOfClicking) {
  const FadeCase& c = GetParam();
  const auto v = renderScript(c.events, c.eventAt + 0.05);
  const std::size_t e = at(c.eventAt);
  const std::size_t early = at(0.00025), done = at(0.002);
  const int steady = c.starts ? peakIn(v, e + at(0.01), e + at(0.03)) : peakIn(v, e - at(0.02), e);
  ASSERT_GT(steady, 4000);
  const int first = peakIn(v, e, e + early);
  if (c.starts) {
    EXPECT_EQ(peakIn(v, 0, e), 0);
    EXPECT_LT(first, steady / 4);
    EXPECT_GT(peakIn(v, e + done, e + done + at(0.001)), steady * 9 / 10);
  } else {
    EXPECT_GT(first, steady * 6 / 10);
    EXPECT_LE(peakIn(v, e + done, v.size()), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, SpeakerFade,
    testing::Values(FadeCase{"GateOn", {divisor(0, 854), gate(0.1, true)}, 0.1, true},
                    FadeCase{"FirstDivisor", {gate(0, true), divisor(0.1, 904)}, 0.1, true},
                    FadeCase{"AfterSilentPart", {gate(0, true), divisor(0, 18), divisor(0.1, 854)}, 0.1, true},
                    FadeCase{"GateOff", {gate(0, true), divisor(0, 854), gate(0.1, false)}, 0.1, false},
                    FadeCase{"SilentPart", {gate(0, true), divisor(0, 904), divisor(0.1, 18)}, 0.1, false}),
    caseName<FadeCase>);

// ---- phase across a change of audible divisor ---------------------------

struct ChangeCase {
  int from, to;
  std::size_t offset;  // samples after 0.1 s at which the change happens
};

class SpeakerChange : public testing::TestWithParam<ChangeCase> {};

// Each rising crossing is a whole number of periods from the phase at the
// change; the phase seen from before and from after it must agree.
TEST_P(SpeakerChange, PhaseAndLevelContinue) {
  const ChangeCase& c = GetParam();
  const double change = (static_cast<double>(at(0.1) + c.offset)) / kRate;
  const auto v = renderScript({gate(0, true), divisor(0, c.from), divisor(change, c.to)}, change + 0.03);
  const std::size_t e = at(change);
  const double tc = static_cast<double>(e);
  auto turns = [](double x) { return x - std::floor(x); };
  auto meanPhase = [&](const std::vector<double>& t, double period, double sign) {
    double re = 0, im = 0;
    for (double ti : t) {
      const double p = 2 * std::numbers::pi * turns(sign * (tc - ti) / period);
      re += std::cos(p);
      im += std::sin(p);
    }
    return std::atan2(im, re) / (2 * std::numbers::pi);
  };
  const auto before = risingCrossings(v, e - at(0.02), e);
  const auto after = risingCrossings(v, e, e + at(0.02));
  ASSERT_GE(before.size(), 5u);
  ASSERT_GE(after.size(), 5u);
  const double p1 = meanPhase(before, kRate / toneHz(c.from), 1);
  const double p2 = meanPhase(after, kRate / toneHz(c.to), 1);
  const double diff = turns(p1 - p2 + 0.5) - 0.5;
  EXPECT_NEAR(diff, 0.0, 0.01) << "phase jumps by " << diff << " turns";
  // No fade at a change between two heard tones: the level stays up.
  const int steady = peakIn(v, e - at(0.01), e);
  const auto window = static_cast<std::size_t>(kRate / std::min(toneHz(c.from), toneHz(c.to))) + 1;
  for (std::size_t i = e - at(0.002); i < e + at(0.002); i += at(0.00025)) {
    EXPECT_GT(peakIn(v, i, i + window), steady * 9 / 10) << "at sample " << i;
  }
}

std::string changeName(const testing::TestParamInfo<ChangeCase>& param) {
  const ChangeCase& c = param.param;
  return std::to_string(c.from) + "To" + std::to_string(c.to) + "At" + std::to_string(c.offset);
}

INSTANTIATE_TEST_SUITE_P(Changes, SpeakerChange,
                         testing::Values(ChangeCase{854, 904, 0}, ChangeCase{854, 904, 9}, ChangeCase{854, 904, 17},
                                         ChangeCase{904, 854, 5}, ChangeCase{904, 854, 26}, ChangeCase{854, 2711, 13}),
                         changeName);

// ---- level --------------------------------------------------------------

class SpeakerLevel : public testing::TestWithParam<int> {};

// About a quarter of full scale whatever the pitch, including the lowest
// tone, which has the most harmonics.
TEST_P(SpeakerLevel, PeakIsModerate) {
  const auto v = renderScript({gate(0, true), divisor(0, GetParam())}, 0.5);
  const int peak = peakIn(v, at(0.01), v.size());
  EXPECT_GT(peak, 6000);
  EXPECT_LT(peak, 10000);
}

INSTANTIATE_TEST_SUITE_P(Divisors, SpeakerLevel, testing::Values(854, 904, 2711, 65535, 0));

// ---- determinism --------------------------------------------------------

// The same calls give the same samples, however the audio is chunked.
TEST(Speaker, ChunkingDoesNotChangeTheSamples) {
  const std::vector<Event> tune = {gate(0, true),      divisor(0.01, 854), divisor(0.2, 18),
                                   divisor(0.23, 854), divisor(0.4, 904),  gate(0.55, false),
                                   gate(0.6, true),    divisor(0.7, 0),    divisor(0.8, 854)};
  const auto whole = renderScript(tune, 1.0, kRate, {1u << 20});
  const auto pieces = renderScript(tune, 1.0, kRate, {1, 3, 64, 100, 511, 4096, 17});
  ASSERT_EQ(whole.size(), pieces.size());
  EXPECT_TRUE(whole == pieces);
  EXPECT_GT(peakIn(whole, 0, whole.size()), 4000);
}

// ---- WAV writer ---------------------------------------------------------

class WavFiles : public testing::Test {
 protected:
  std::set<std::string> entries() const {
    const auto names = dir_.entries();
    return {names.begin(), names.end()};
  }

  test::TempDir dir_;
};

TEST_F(WavFiles, RoundTripKeepsEverySample) {
  auto samples = renderScript({gate(0, true), divisor(0, 854), divisor(0.2, 18), divisor(0.25, 904)}, 0.5);
  samples.insert(samples.end(), {32767, -32768, 0, 1, -1});
  const std::string path = dir_.file("out.wav");
  {
    WavWriter wav;
    ASSERT_TRUE(wav.open(path, kRate)) << wav.error();
    const std::size_t half = samples.size() / 2;
    ASSERT_TRUE(wav.write(samples.data(), half)) << wav.error();
    ASSERT_TRUE(wav.write(samples.data() + half, samples.size() - half)) << wav.error();
    ASSERT_TRUE(wav.finish()) << wav.error();
  }
  EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, kRate);
  ASSERT_EQ(info.frames, static_cast<sf_count_t>(samples.size()));
  std::vector<std::int16_t> back(samples.size());
  EXPECT_EQ(sf_read_short(f, back.data(), static_cast<sf_count_t>(back.size())), static_cast<sf_count_t>(back.size()));
  sf_close(f);
  EXPECT_TRUE(back == samples);
}

TEST_F(WavFiles, UnfinishedFileLeavesTheOldOneInPlace) {
  const std::string path = dir_.file("out.wav");
  std::ofstream(path) << "old";
  {
    WavWriter wav;
    ASSERT_TRUE(wav.open(path, kRate)) << wav.error();
    const std::vector<std::int16_t> samples(48000, 1000);
    ASSERT_TRUE(wav.write(samples.data(), samples.size())) << wav.error();
  }
  EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// Files are limited to a few kilobytes while in scope; writing past the limit
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
};

enum class Stage { kOpen, kWrite, kFinish };

struct FailureCase {
  const char* name;
  const char* target;  // relative to the test directory
  bool targetIsDirectory;
  bool limitFileSize;
  Stage fails;
  int err;
};

class WavFailure : public WavFiles, public testing::WithParamInterface<FailureCase> {};

TEST_P(WavFailure, ReportsPathAndReasonAndLeavesNothing) {
  const FailureCase& c = GetParam();
  const std::string path = dir_.file(c.target);
  if (c.targetIsDirectory) std::filesystem::create_directory(path);
  const auto before = entries();
  const std::vector<std::int16_t> samples(48000, -1234);
  bool ok = true;
  Stage failed = Stage::kOpen;
  std::string error;
  {
    WavWriter wav;
    {
      std::optional<FileSizeLimit> limit;
      if (c.limitFileSize) limit.emplace(8192);
      ok = wav.open(path, kRate);
      if (ok) {
        failed = Stage::kWrite;
        ok = wav.write(samples.data(), samples.size());
      }
      if (ok) {
        failed = Stage::kFinish;
        ok = wav.finish();
      }
    }
    error = wav.error();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(wav.write(samples.data(), 10));
    EXPECT_FALSE(wav.finish());
    EXPECT_EQ(entries(), before) << "while the writer still exists";
  }
  EXPECT_EQ(static_cast<int>(failed), static_cast<int>(c.fails));
  EXPECT_EQ(error, path + ": " + std::strerror(c.err));
  EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavFailure,
                         testing::Values(FailureCase{"MissingDirectory", "nonexistent/dir/x.wav", false, false,
                                                     Stage::kOpen, ENOENT},
                                         FailureCase{"FileSizeLimit", "big.wav", false, true, Stage::kWrite, EFBIG},
                                         FailureCase{"TargetIsADirectory", "taken", true, false, Stage::kOpen, EISDIR}),
                         caseName<FailureCase>);

}  // namespace
}  // namespace vw
