/*
 * Runs the program in virtual time: now_ stands still while the program works and moves only in
 * idle(), which jumps to the nearest timer tick, key, snapshot or end and acts on it. The caller
 * runs prepare(), then the program, then finish(); failures gather in errors_ on the way, and both
 * calls report whether it is empty. Speaker changes first render the sound up to now_, and changed
 * pictures go to the GIF before time moves on. The note functions write JSON lines stamped with
 * virtual seconds. Real time matters only when reading a silent input stream.
 */
#include "platform/sim/sim_platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/clock/time_of_day.hpp"
#include "platform/media/image_writers.hpp"
#include "platform/media/output_file.hpp"
#include "platform/media/speaker_renderer.hpp"
#include "platform/media/wav_writer.hpp"
#include "services/display.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw {

namespace {
constexpr int sampleRate = 48000;

// s as a JSON string literal, cut short to fit `size` bytes.
void jsonString(std::string_view s, char* out, std::size_t size) {
  // put() always leaves two bytes free, for the closing quote and the terminator.
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n + 2 < size) out[n++] = c;
  };
  put('"');
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // The longest step is a six-character escape, which with the closing quote and the terminator
    // takes 8 bytes. Stopping here cuts the text between characters, never inside an escape.
    if (n + 8 >= size) break;
    if (c == '"' || c == '\\') {
      put('\\');
      put(c);
    } else if (u < 0x20 || u >= 0x7F) {
      n += static_cast<std::size_t>(std::snprintf(out + n, size - n, "\\u%04x", u));
    } else {
      put(c);
    }
  }
  out[n++] = '"';
  out[n] = '\0';
}

// Built anew at each call, so a palette change shows in the next frame or snapshot.
Palette8 palette8() {
  Palette8 p;
  const auto& pal = displayState().palette;
  for (std::size_t i = 0; i < 16; ++i) p[i] = {eightBit(pal[i].r), eightBit(pal[i].g), eightBit(pal[i].b)};
  return p;
}
}  // namespace

// Kept behind a pointer so that the header needs none of the writers' headers. gifOpen and wavOpen
// are cleared at the first failed write, which stops further output and keeps one failure from
// being reported again and again.
struct SimPlatform::Media {
  OutputFile logFile;
  GifRecorder gif;
  WavWriter wav;
  SpeakerRenderer speaker{sampleRate};
  bool gifOpen = false, wavOpen = false;
  // Samples written since virtual time 0, which is the position the sound has reached.
  std::uint64_t samplesDone = 0;
  std::vector<std::int16_t> buffer = std::vector<std::int16_t>(4096);
  std::vector<std::uint8_t> blank = std::vector<std::uint8_t>(screenWidth * screenHeight, 0);
};

// Rounds to the nearest cycle, so a decimal that a double holds slightly too low does not lose
// one.
std::uint64_t secondsToCycles(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(timerHz)));
}

namespace {
// As the real saver tells it: standard input is redirected when it is a
// stream of data, a regular file, a pipe or a socket; a terminal, the null
// device or any other character device is the console. "-" is the
// recorder's own standard input, taken the same way (closed, it is the
// console); a file that cannot be looked at counts as redirected, and
// prepare() reports it.
bool redirectedFrom(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (path == "-") {
    if (fstat(0, &st) != 0) return false;
  } else if (stat(path.c_str(), &st) != 0) {
    return true;
  }
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}
}  // namespace

// options_ is declared ahead of stdinRedirected_, so it already holds the path when
// redirectedFrom() reads it; the order of the members in the class matters.
SimPlatform::SimPlatform(SimOptions options)
    : options_(std::move(options)),
      stdinRedirected_(redirectedFrom(options_.stdinPath)),
      media_(std::make_unique<Media>()) {
  // idle() walks both lists with a single index and looks only at the next entry, so they must be
  // in time order. The stable sort keeps entries with equal times in the order they were given.
  std::stable_sort(options_.keys.begin(), options_.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.cycle < b.cycle; });
  std::stable_sort(options_.snapshots.begin(), options_.snapshots.end(),
                   [](const ScheduledSnapshot& a, const ScheduledSnapshot& b) { return a.cycle < b.cycle; });
}

SimPlatform::~SimPlatform() {
  // Descriptor 0, used for "-", belongs to the process and stays open.
  if (stdinFd_ > STDIN_FILENO) close(stdinFd_);
}

double SimPlatform::seconds() const { return static_cast<double>(now_) / timerHz; }

// Only records the message: the run goes on, and prepare() or finish() turns it into a false
// result.
void SimPlatform::fail(const std::string& message) { errors_.push_back(message); }

// Goes on after a failure, so that one call reports every output that cannot be opened.
bool SimPlatform::prepare() {
  // "-": the recorder's own standard input stands in for the redirected one.
  // A FIFO is opened without waiting for a writer.
  if (options_.stdinPath == "-") {
    stdinFd_ = STDIN_FILENO;
  } else if (!options_.stdinPath.empty()) {
    // O_NONBLOCK also holds for later reads, which then give EAGAIN instead of blocking;
    // readStdinByte() relies on that. O_NOCTTY keeps a terminal named here from becoming the
    // controlling one.
    stdinFd_ = open(options_.stdinPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (stdinFd_ < 0) fail(options_.stdinPath + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Anything but a regular file counts as a stream here, character devices included, and is polled
  // before it is read.
  stdinStream_ = stdinFd_ >= 0 && fstat(stdinFd_, &st) == 0 && !S_ISREG(st.st_mode);
  if (options_.logPath == "-") {
    logStream_ = stdout;
  } else if (!options_.logPath.empty()) {
    if (media_->logFile.open(options_.logPath))
      logStream_ = media_->logFile.stream();
    else
      fail(media_->logFile.error());
  }
  if (!options_.gifPath.empty()) {
    media_->gifOpen = media_->gif.open(options_.gifPath, screenWidth, screenHeight);
    if (!media_->gifOpen) fail(media_->gif.error());
  }
  if (!options_.wavPath.empty()) {
    // The most the run can hold, which decides between WAV and RF64.
    const std::uint64_t samples = options_.endCycle * sampleRate / timerHz + 1;
    // For 60 seconds the estimate is 60 * 48000 + 1 = 2880001 samples. The extra one makes up for
    // the division rounding down.
    media_->wavOpen = media_->wav.open(options_.wavPath, sampleRate, samples);
    if (!media_->wavOpen) fail(media_->wav.error());
  }
  // A snapshot's folder must exist and be writable before the run starts.
  for (const auto& s : options_.snapshots) {
    // Goes out of scope without a commit; the snapshot itself is written later by takeSnapshot().
    OutputFile probe;
    if (!probe.open(s.path)) fail(probe.error());
  }
  return errors_.empty();
}

bool SimPlatform::finish() {
  // Must come before the WAV is finished, or the sound since the last speaker change or idle()
  // would be missing.
  renderAudioUntil(now_);
  // idle() has taken all snapshots that came due, so those left lie after the end: with a run of
  // 60 seconds, one set for 90 is reported here as not written.
  for (; nextSnapshot_ < options_.snapshots.size(); ++nextSnapshot_) {
    const auto& s = options_.snapshots[nextSnapshot_];
    char buf[160];
    std::snprintf(buf, sizeof buf, ": not written, the run ended at %.6f s, before %.6f s", seconds(),
                  static_cast<double>(s.cycle) / timerHz);
    fail(outputName(s.path) + buf);
  }
  if (media_->gifOpen) {
    if (!media_->gif.finish(seconds())) fail(media_->gif.error());
    media_->gifOpen = false;
  }
  if (media_->wavOpen) {
    if (!media_->wav.finish()) fail(media_->wav.error());
    media_->wavOpen = false;
  }
  if (logStream_ == stdout) {
    // Standard output is flushed, not closed. ferror() also catches a write that failed earlier in
    // the run, since log() does not check its own.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      fail(std::string("log on standard output: ") + std::strerror(errno));
  } else if (logStream_) {
    if (!media_->logFile.commit()) fail(media_->logFile.error());
  }
  // Log calls made after this write nothing.
  logStream_ = nullptr;
  return errors_.empty();
}

std::uint32_t SimPlatform::pixelRgb(int x, int y) const {
  if (!graphics_) return 0;
  return rgb8(displayState().palette[pixelAt(x, y)]);
}

bool SimPlatform::openGraphics() {
  graphics_ = true;
  return true;
}

void SimPlatform::closeGraphics() {
  // Has to come first: present() does nothing once graphics_ is false, and the last changes would
  // be missing from the GIF.
  present();
  graphics_ = false;
}

void SimPlatform::setTimerPeriod(std::uint32_t cycles) {
  timerPeriod_ = cycles;
  // The new period counts from now, dropping what was left of the old one. This also holds inside
  // timerInterrupt(), because idle() sets nextTimer_ before it calls the handler.
  nextTimer_ = now_ + cycles;
}

void SimPlatform::setToneDivisor(std::uint16_t divisor) {
  // The sound so far still belongs to the old divisor: for a change at 0.5 seconds, samples up to
  // 24000 are rendered before it takes effect.
  renderAudioUntil(now_);
  media_->speaker.setDivisor(divisor);
}

void SimPlatform::setSpeaker(bool on) {
  // As with the divisor, the old gate state must be rendered before it changes.
  renderAudioUntil(now_);
  speakerOn_ = on;
  media_->speaker.setGate(on);
}

void SimPlatform::renderAudioUntil(std::uint64_t cycle) {
  if (!media_->wavOpen) return;
  // Worked out from the absolute time at each call, so rounding errors do not add up, and a second
  // call for the same cycle writes nothing.
  const std::uint64_t target = cycle * sampleRate / timerHz;
  while (media_->samplesDone < target) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(target - media_->samplesDone, media_->buffer.size()));
    // Goes in blocks of at most 4096 samples: 10000 are written as 4096, 4096 and 1808.
    media_->speaker.render(media_->buffer.data(), n);
    if (!media_->wav.write(media_->buffer.data(), n)) {
      fail(media_->wav.error());
      media_->wavOpen = false;
      return;
    }
    media_->samplesDone += n;
  }
}

void SimPlatform::present() {
  if (!media_->gifOpen || !graphics_) return;
  const auto& d = displayState();
  // Several changes between two idle() calls make one frame, and an unchanged screen makes none.
  // shownGeneration_ starts at the largest value so that the first picture counts as new.
  if (d.generation == shownGeneration_) return;
  shownGeneration_ = d.generation;
  if (!media_->gif.frame(seconds(), d.surface.data(), palette8())) {
    fail(media_->gif.error());
    media_->gifOpen = false;
  }
}

void SimPlatform::takeSnapshot(const std::string& path) {
  std::string error;
  // Without graphics the picture is colour 0 all over, drawn with the current palette.
  const std::uint8_t* pixels = graphics_ ? displayState().surface.data() : media_->blank.data();
  if (!writePng(path, pixels, screenWidth, screenHeight, palette8(), error)) fail(error);
}

// Makes one jump per call. With a key at cycle 800, a snapshot at 900 and a tick at 1000, three
// calls stop at 800, 900 and 1000, each acting only on what is due by then.
void SimPlatform::idle() {
  // Comes before now_ moves, so the frame carries the time at which it was drawn.
  present();
  std::uint64_t next = std::min(nextTimer_, options_.endCycle);
  if (nextKey_ < options_.keys.size()) next = std::min(next, options_.keys[nextKey_].cycle);
  if (nextSnapshot_ < options_.snapshots.size()) next = std::min(next, options_.snapshots[nextSnapshot_].cycle);
  // Keeps time from running backwards if an entry lies before now_.
  next = std::max(next, now_);
  // The speaker has not changed since the last call that set it, so the whole stretch is rendered
  // before an interrupt can change it.
  renderAudioUntil(next);
  now_ = next;
  // The screen at a moment is what stands before anything due then is acted on.
  while (nextSnapshot_ < options_.snapshots.size() && options_.snapshots[nextSnapshot_].cycle <= now_)
    takeSnapshot(options_.snapshots[nextSnapshot_++].path);
  // Tested after the snapshots, so one set for exactly the end of the run is still taken.
  if (now_ >= options_.endCycle) endProgram(EndReason::timeLimit);
  while (nextKey_ < options_.keys.size() && options_.keys[nextKey_].cycle <= now_) {
    // The index moves on before the events are delivered, so a key that ends the program or leads
    // back into idle() is not played twice. All its events arrive at the same virtual moment.
    const ScriptedKey& k = options_.keys[nextKey_++];
    noteKey(k.name);
    for (const ScanEvent& e : k.events) keyInterrupt(e);
  }
  // Equality is enough, because the jump above never goes past nextTimer_.
  if (now_ == nextTimer_) {
    // Set before the handler runs, so that a setTimerPeriod() call inside it has the last word.
    nextTimer_ = now_ + timerPeriod_;
    timerInterrupt();
  }
}

// Derived from virtual time alone, so the same options give the same clock readings in each run.
TimeOfDay SimPlatform::timeOfDay() { return timeOfDayAfter(options_.startHundredths, now_); }

bool SimPlatform::stdinIsConsole() { return !stdinRedirected_; }

// Gives the byte, noByteYet when a stream is silent, or -1 at the end of input, on a read error or
// without a redirected input.
int SimPlatform::readStdinByte() {
  if (stdinFd_ < 0) return -1;
  if (stdinStream_) {
    // A pipe, a FIFO or a socket gives its byte when it comes, as for the
    // saver; in virtual time the run would race its writer, so a silent one
    // is waited for, but only as long in real time as the run has left.
    // Still silent by then, it gives no key, and the run goes on to its
    // time limit.
    using Clock = std::chrono::steady_clock;
    const auto realNow = Clock::now();
    // The deadline is set at the first read and shared by the later ones, so the waits do not each
    // get the full time. With 10 virtual seconds left, it lies 10 real seconds ahead.
    if (!silentDeadlineSet_) {
      silentDeadlineSet_ = true;
      const std::uint64_t left = options_.endCycle > now_ ? options_.endCycle - now_ : 0;
      silentDeadline_ = realNow + std::chrono::microseconds(left * 1'000'000 / timerHz);
    }
    // Rounded up, so that a wait of under a millisecond does not become none. Past the deadline it
    // is 0, and poll() only checks for a byte that is already there.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(silentDeadline_ - realNow, Clock::duration{}));
    pollfd p{stdinFd_, POLLIN, 0};
    int ready;
    do {
      // The cap keeps the wait within the int that poll() takes.
      ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait.count(), 1 << 30)));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return noByteYet;
  }
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(stdinFd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    // A FIFO whose writer is connected but has sent nothing ends up here; a read of 0 bytes is the
    // end of the input and falls through to -1.
    if (n < 0 && errno == EAGAIN) return noByteYet;
    return -1;
  }
}

void SimPlatform::writeError(std::string_view line) {
  reported_.emplace_back(line);
  // The length is passed along because a string_view need not end in a null character.
  std::fprintf(stderr, "voltwing: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Log lines are formatted into a fixed buffer: a long run allocates nothing.
template <typename... Args>
void SimPlatform::log(const char* format, Args... args) {
  if (!logStream_) return;
  char body[384];
  // Longer text would be cut and break the JSON line. The quoted strings are limited to 255
  // characters by their callers' buffers, which leaves room for the fields around them.
  std::snprintf(body, sizeof body, format, args...);
  std::fprintf(logStream_, "{\"t\": %.6f, %s}\n", seconds(), body);
}

void SimPlatform::noteTick(int count) { log("\"event\": \"tick\", \"count\": %d", count); }

void SimPlatform::noteSeed(float timeOfDay, std::uint32_t state) {
  log("\"event\": \"seed\", \"timeOfDay\": %.2f, \"state\": %" PRIu32, static_cast<double>(timeOfDay), state);
}

void SimPlatform::noteBolt(int x, int y, int picks) {
  log("\"event\": \"bolt\", \"x\": %d, \"y\": %d, \"picks\": %d", x, y, picks);
}

void SimPlatform::noteCaption(int slot, int colour, int column, std::string_view text) {
  char quoted[256];
  jsonString(text, quoted, sizeof quoted);
  log("\"event\": \"caption\", \"slot\": %d, \"colour\": %d, \"column\": %d, \"text\": %s", slot, colour, column,
      quoted);
}

void SimPlatform::noteTone(int kind, int ticks, int divisor) {
  log("\"event\": \"tone\", \"kind\": %d, \"ticks\": %d, \"divisor\": %d", kind, ticks, divisor);
}

// These fixed texts go through "%s" so that they are never read as formats themselves.
void SimPlatform::notePause() { log("%s", "\"event\": \"pause\""); }
void SimPlatform::noteResume() { log("%s", "\"event\": \"resume\""); }
void SimPlatform::noteBreak() { log("%s", "\"event\": \"break\""); }

void SimPlatform::noteError(int number, std::string_view message) {
  char quoted[256];
  jsonString(message, quoted, sizeof quoted);
  log("\"event\": \"error\", \"number\": %d, \"message\": %s", number, quoted);
}

void SimPlatform::noteExit(int status, EndReason reason) {
  char quoted[64];
  jsonString(endReasonName(reason), quoted, sizeof quoted);
  log("\"event\": \"exit\", \"status\": %d, \"reason\": %s", status, quoted);
}

void SimPlatform::noteKey(const std::string& name) {
  char quoted[128];
  // Called by idle() before the key's events are delivered, so this line stands ahead of whatever
  // the key sets off.
  jsonString(name, quoted, sizeof quoted);
  log("\"event\": \"key\", \"name\": %s", quoted);
}

}  // namespace vw
