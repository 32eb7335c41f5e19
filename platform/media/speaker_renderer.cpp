#include "platform/media/speaker_renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

// The square wave is built from its odd harmonics, (4/pi) sum sin(k phi)/k,
// keeping only those below the top of the audible band; a tone whose
// fundamental lies above it has nothing left but its mean, zero. Each harmonic
// is a phasor turned by a fixed rotation per sample, so a sample costs a few
// multiplications per harmonic and no sine. The phase itself is kept exactly,
// as an integer, and the phasors are rebuilt from it every block so that
// rounding cannot drift the pitch.

namespace vw {

namespace {

constexpr std::int64_t kTimerHz = 1'193'182;
// Harmonics fade out over this band (a raised cosine) instead of stopping
// dead, so that a change of divisor moves the top harmonic's level smoothly
// and the Gibbs ringing stays low.
constexpr double kStopHz = 20'000.0;
constexpr double kStopOfNyquist = 0.9;
constexpr double kPassOfStop = 0.8;
// Amplitude of the ideal square; the band-limited one peaks a little above it,
// near a quarter of full scale.
constexpr double kAmplitude = 6800.0;
constexpr double kRampSeconds = 0.0015;
// Phasors are rebuilt from the exact phase at every multiple of this many
// samples (counted from the start, so chunking does not change the output).
constexpr std::uint64_t kBlock = 64;
// Lane count for the harmonic sum; tables are padded with silent harmonics.
constexpr std::size_t kLanes = 4;

// The lowest tone, divisor 65,536, has the most harmonics under kStopHz.
constexpr std::size_t maxHarmonics() {
  std::size_t n = 0;
  for (std::int64_t k = 1; static_cast<double>(k * kTimerHz) < kStopHz * 65536.0; k += 2) ++n;
  return (n + kLanes - 1) / kLanes * kLanes;
}
constexpr std::size_t kMaxHarmonics = maxHarmonics();

std::int64_t countOf(std::uint16_t divisor) { return divisor == 0 ? 65536 : divisor; }

}  // namespace

struct SpeakerRenderer::State {
  double stopHz = 0, passHz = 0;
  int rampLength = 1;  // samples

  bool gateOn = false;
  bool audibleLoaded = false;  // a divisor is loaded and has a tone in the band
  // The wave being rendered: the last loaded divisor that has anything in the
  // audible band (0 until there is one). An inaudible divisor leaves it in
  // place so that the wave can fade out rather than stop dead.
  std::int64_t waveCount = 0;
  int ramp = 0;  // 0 (silent) .. rampLength (full level)

  // Phase in units of 1 / (sampleRate * waveCount) turns; a sample advances it
  // by kTimerHz units.
  std::int64_t phase = 0;
  std::int64_t period = 1;
  std::uint64_t sampleIndex = 0;
  bool needResync = true;

  std::size_t harmonics = 0;  // padded to a multiple of kLanes
  std::array<double, kMaxHarmonics> weight{};
  // Per harmonic: the phasor and its rotation per sample, kLanes side by side.
  struct Group {
    double re[kLanes], im[kLanes], rotRe[kLanes], rotIm[kLanes];
  };
  std::array<Group, kMaxHarmonics / kLanes> group{};

  bool heard() const { return gateOn && audibleLoaded; }
  void resync();
  // The next n samples of the full-level wave; turns the phasors.
  void sumHarmonics(double* wave, std::size_t n);
};

SpeakerRenderer::SpeakerRenderer(int sampleRate) : sampleRate_(sampleRate) {
  // The bound keeps the integer phase arithmetic far from overflow.
  if (sampleRate <= 0 || sampleRate > 1'000'000) {
    throw std::invalid_argument("SpeakerRenderer: sample rate out of range");
  }
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.stopHz = std::min(kStopHz, kStopOfNyquist * sampleRate / 2.0);
  s.passHz = kPassOfStop * s.stopHz;
  s.rampLength = std::max(1, static_cast<int>(std::lround(kRampSeconds * sampleRate)));
}

SpeakerRenderer::~SpeakerRenderer() = default;

void SpeakerRenderer::setGate(bool on) {
  State& s = *state_;
  s.gateOn = on;
}

void SpeakerRenderer::setDivisor(std::uint16_t divisor) {
  State& s = *state_;
  const std::int64_t count = countOf(divisor);
  const double fundamental = static_cast<double>(kTimerHz) / static_cast<double>(count);
  s.audibleLoaded = fundamental < s.stopHz;
  if (!s.audibleLoaded || count == s.waveCount) return;

  // Keep the phase (as a fraction of a turn) across the change.
  const std::int64_t newPeriod = static_cast<std::int64_t>(sampleRate_) * count;
  s.phase = s.waveCount == 0 ? 0 : s.phase * count / s.waveCount;
  s.period = newPeriod;
  s.waveCount = count;

  std::size_t n = 0;
  for (std::int64_t k = 1;; k += 2) {
    const double f = fundamental * static_cast<double>(k);
    if (f >= s.stopHz) break;
    double w = 1.0;
    if (f > s.passHz) w = 0.5 * (1.0 + std::cos(std::numbers::pi * (f - s.passHz) / (s.stopHz - s.passHz)));
    s.weight[n++] = kAmplitude * 4.0 / std::numbers::pi / static_cast<double>(k) * w;
  }
  const std::size_t padded = (n + kLanes - 1) / kLanes * kLanes;
  for (std::size_t j = n; j < padded; ++j) s.weight[j] = 0.0;
  s.harmonics = padded;

  // Rotation of harmonic k per sample: exp(i k delta), by repeated
  // multiplication with exp(2 i delta).
  const double delta = 2.0 * std::numbers::pi * static_cast<double>(kTimerHz) / static_cast<double>(newPeriod);
  const double c1 = std::cos(delta), s1 = std::sin(delta);
  const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;
  double cr = c1, ci = s1;
  for (std::size_t j = 0; j < padded; ++j) {
    s.group[j / kLanes].rotRe[j % kLanes] = cr;
    s.group[j / kLanes].rotIm[j % kLanes] = ci;
    const double nr = cr * c2 - ci * s2;
    ci = cr * s2 + ci * c2;
    cr = nr;
  }
  s.needResync = true;
}

void SpeakerRenderer::render(std::int16_t* out, std::size_t count) {
  State& s = *state_;
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlock - s.sampleIndex % kBlock));
    const bool heard = s.heard();
    const bool silent = s.ramp == 0 && !heard;
    if (silent || s.harmonics == 0) {
      std::fill(out, out + n, std::int16_t{0});
    } else {
      if (s.needResync) s.resync();
      double wave[kBlock];
      s.sumHarmonics(wave, n);
      for (std::size_t i = 0; i < n; ++i) {
        if (heard ? s.ramp < s.rampLength : s.ramp > 0) s.ramp += heard ? 1 : -1;
        // A smooth (zero-slope) start and end of the fade.
        const double x = static_cast<double>(s.ramp) / s.rampLength;
        const double v = wave[i] * (x * x * (3.0 - 2.0 * x));
        const double c = std::clamp(v, -32767.0, 32767.0);
        out[i] = static_cast<std::int16_t>(c < 0 ? c - 0.5 : c + 0.5);  // rounded half away from 0
      }
    }
    out += n;
    count -= n;
    s.phase =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(s.phase) + static_cast<std::uint64_t>(n) * kTimerHz) %
                                  static_cast<std::uint64_t>(s.period));
    s.sampleIndex += n;
    if (s.sampleIndex % kBlock == 0 || silent) s.needResync = true;
  }
}

void SpeakerRenderer::State::resync() {
  // Phasor of harmonic k at the present sample: weight * exp(i k phi).
  const double phi = 2.0 * std::numbers::pi * static_cast<double>(phase) / static_cast<double>(period);
  const double c1 = std::cos(phi), s1 = std::sin(phi);
  const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;
  double cr = c1, ci = s1;
  for (std::size_t j = 0; j < harmonics; ++j) {
    group[j / kLanes].re[j % kLanes] = weight[j] * cr;
    group[j / kLanes].im[j % kLanes] = weight[j] * ci;
    const double nr = cr * c2 - ci * s2;
    ci = cr * s2 + ci * c2;
    cr = nr;
  }
  needResync = false;
}

void SpeakerRenderer::State::sumHarmonics(double* wave, std::size_t n) {
  const std::size_t groups = harmonics / kLanes;
  for (std::size_t i = 0; i < n; ++i) {
    double lane[kLanes] = {};
    for (std::size_t g = 0; g < groups; ++g) {
      Group& h = group[g];
      double r[kLanes], m[kLanes];
      for (std::size_t l = 0; l < kLanes; ++l) {
        lane[l] += h.im[l];
        r[l] = h.re[l] * h.rotRe[l] - h.im[l] * h.rotIm[l];
        m[l] = h.re[l] * h.rotIm[l] + h.im[l] * h.rotRe[l];
      }
      for (std::size_t l = 0; l < kLanes; ++l) {
        h.re[l] = r[l];
        h.im[l] = m[l];
      }
    }
    wave[i] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
}

}  // namespace vw
