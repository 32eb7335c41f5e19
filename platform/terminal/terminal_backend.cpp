#include "platform/terminal/terminal_backend.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/core/process.hpp"

namespace vw::terminal {

namespace {

constexpr std::uint64_t nanosPerMilli = 1'000'000;
// How long a lone ESC waits for the rest of a sequence before it is the Esc
// key: a terminal sends a key's sequence in one go, a person types slower.
constexpr std::uint64_t escapeNanos = 30 * nanosPerMilli;

using core::monotonicNanos;

// What a process that dies of a fault or an abort gives back to its terminal:
// the main screen and the saved modes. Only async-signal-safe calls.
std::atomic<bool> guardScreen{false};
std::atomic<int> guardModesFd{-1};
termios guardModes{};
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousFatal[std::size(fatalSignals)];
bool fatalInstalled = false;

void giveTerminalBack() {
  if (guardScreen.exchange(false)) {
    const std::string_view leave = TermRenderer::leaveSequence();
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, leave.data(), leave.size());
  }
  const int fd = guardModesFd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guardModes);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  giveTerminalBack();
  // The previous handling takes over: a fault recurs on return; a signal that
  // was sent (kill, abort) is sent again.
  for (std::size_t i = 0; i < std::size(fatalSignals); ++i) sigaction(fatalSignals[i], &previousFatal[i], nullptr);
  fatalInstalled = false;
  if (info->si_code <= 0) raise(signal);
}

void guardTerminal() {
  if (fatalInstalled) return;
  for (std::size_t i = 0; i < std::size(fatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(fatalSignals[i], &action, &previousFatal[i]);
  }
  fatalInstalled = true;
}

void releaseGuardIfUnused() {
  if (!fatalInstalled || guardScreen.load() || guardModesFd.load() >= 0) return;
  for (std::size_t i = 0; i < std::size(fatalSignals); ++i) sigaction(fatalSignals[i], &previousFatal[i], nullptr);
  fatalInstalled = false;
}

// SIGWINCH: the terminal has a new size, which the next present takes.
std::atomic<bool> resized{false};
struct sigaction previousResize {};
bool resizeInstalled = false;

void onResize(int) { resized.store(true); }

// SIGTSTP from outside (the saver's own Ctrl+Z is a key): the terminal is
// given back while the saver is stopped; SIGCONT (after this or a SIGSTOP)
// makes the next present take the terminal and draw the picture again.
std::atomic<bool> continued{false};
struct sigaction previousStop {
}, previousContinue{};

void onStop(int) {
  if (guardScreen.load()) {
    const std::string_view leave = TermRenderer::leaveSequence();
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, leave.data(), leave.size());
  }
  const int fd = guardModesFd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guardModes);
  raise(SIGSTOP);
}

void onContinue(int) { continued.store(true); }

void watchSize() {
  if (resizeInstalled) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onResize;
  sigaction(SIGWINCH, &action, &previousResize);
  action.sa_handler = onStop;
  sigaction(SIGTSTP, &action, &previousStop);
  action.sa_handler = onContinue;
  sigaction(SIGCONT, &action, &previousContinue);
  resizeInstalled = true;
}

void unwatchSize() {
  if (!resizeInstalled) return;
  sigaction(SIGWINCH, &previousResize, nullptr);
  sigaction(SIGTSTP, &previousStop, nullptr);
  sigaction(SIGCONT, &previousContinue, nullptr);
  resizeInstalled = false;
}

}  // namespace

TerminalStyle styleFor(std::string_view term, std::string_view colorTerm, std::string_view codeset) {
  TerminalStyle style;
  const bool console = term == "linux";
  const bool utf8 = codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
  style.glyphs = !utf8 ? GlyphSet::ascii : console ? GlyphSet::halfBlocks : GlyphSet::quadrants;
  if (console || term.find("16color") != std::string_view::npos) {
    style.depth = ColourDepth::basic16;
  } else if (colorTerm == "truecolor" || colorTerm == "24bit") {
    style.depth = ColourDepth::trueColour;
  }
  return style;
}

std::string localeCodeset() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "")) {
    const char* name = nl_langinfo(CODESET);
    codeset = name ? name : "";
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return codeset;
}

// ---------------------------------------------------------------------------
// Keys

std::unique_ptr<TerminalKeys> TerminalKeys::open(bool useStdin) {
  int fd = STDIN_FILENO;
  if (!useStdin) {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
  }
  std::unique_ptr<TerminalKeys> keys(new TerminalKeys(fd, !useStdin));
  if (tcgetattr(fd, &keys->saved_) != 0) return nullptr;
  termios raw = keys->saved_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  guardModes = keys->saved_;
  guardModesFd.store(fd);
  guardTerminal();
  keys->rawModes_ = raw;
  keys->raw_ = tcsetattr(fd, TCSANOW, &raw) == 0;
  return keys;
}

void TerminalKeys::takeAgain() {
  if (fd_ >= 0 && raw_) tcsetattr(fd_, TCSANOW, &rawModes_);
}

void TerminalKeys::close() {
  if (fd_ < 0) return;
  if (raw_) {
    // The modes back once the last output has gone out.
    guardModesFd.store(-1);
    tcsetattr(fd_, TCSADRAIN, &saved_);
    raw_ = false;
  }
  guardModesFd.store(-1);
  releaseGuardIfUnused();
  if (ownFd_) ::close(fd_);
  fd_ = -1;
}

void TerminalKeys::pump(std::vector<core::TimedScan>& out) {
  if (fd_ < 0) return;
  char bytes[256];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    // The terminal has gone (its emulator closed, the pty's other side shut).
    // A controlling terminal sends SIGHUP then, but a saver that has none
    // (started by setsid, a disowned job) only ever sees this: the run ends.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hungUp_ = true;
      break;
    }
    if (!(p.revents & POLLIN)) break;
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) {
      hungUp_ = true;
      break;
    }
    if (n <= 0) break;
    decoder_.feed(bytes, static_cast<std::size_t>(n), keys_);
    lastByteNanos_ = monotonicNanos();
  }
  if (decoder_.pending() && monotonicNanos() - lastByteNanos_ >= escapeNanos) decoder_.flush(keys_);
  // Every kind alike: Break and Pause carry the events of the PC's keys.
  const std::uint64_t now = monotonicNanos();
  for (const TermKey& key : keys_)
    for (const ScanEvent& event : key.events) out.push_back({event, now});
  keys_.clear();
}

void TerminalKeys::wait(int timeoutMs, std::vector<core::TimedScan>& out) {
  if (fd_ >= 0 && decoder_.pending()) {
    const std::uint64_t since = monotonicNanos() - lastByteNanos_;
    const std::uint64_t left = since >= escapeNanos ? 0 : escapeNanos - since;
    timeoutMs = std::min(timeoutMs, static_cast<int>((left + nanosPerMilli - 1) / nanosPerMilli));
  }
  pollfd p{fd_, POLLIN, 0};
  const bool ready = fd_ >= 0 && poll(&p, 1, 0) > 0;
  // A hung-up terminal reports at once, every time: its wait is a sleep (the
  // run ends on what the pump found, where a screen is there to end it).
  if (fd_ < 0 || hungUp_) {
    const timespec pause{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
  } else if (!ready) {
    poll(&p, 1, timeoutMs);
  }
  pump(out);
}

// ---------------------------------------------------------------------------
// Screen

std::unique_ptr<TerminalBackend> TerminalBackend::open(bool stdinTerminal, std::string_view codeset) {
  if (isatty(STDOUT_FILENO) != 1) return nullptr;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::string_view(term) == "dumb") return nullptr;
  std::unique_ptr<TerminalBackend> backend(new TerminalBackend());
  backend->keys_ = TerminalKeys::open(stdinTerminal);
  const char* colours = std::getenv("COLORTERM");
  const TerminalStyle style = styleFor(term, colours ? colours : "", codeset);
  backend->renderer_.setGlyphs(style.glyphs);
  backend->renderer_.setColourDepth(style.depth);
  watchSize();
  resized.store(false);
  continued.store(false);
  backend->takeSize();
  guardScreen.store(true);
  guardTerminal();
  backend->open_ = true;
  backend->write(TermRenderer::enterSequence());
  return backend;
}

void TerminalBackend::takeSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 24;
  }
  renderer_.setSize(size.ws_col, size.ws_row);
}

void TerminalBackend::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) return;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && (errno == EIO || errno == EPIPE)) lost_ = true;
      return;  // the terminal is gone: nothing to show it on
    }
  }
}

bool TerminalBackend::present(const core::Frame& frame) {
  if (!open_) return false;
  bool newSize = resized.exchange(false);
  if (continued.exchange(false)) {
    if (keys_) keys_->takeAgain();
    write(TermRenderer::enterSequence());
    renderer_.invalidate();
    newSize = true;
  }
  if (newSize) takeSize();
  const bool changed = !frame.changed.empty();
  if (!newSize && !changed) return false;
  const std::string bytes = renderer_.frame(frame.surface, frame.palette, frame.changed);
  write(bytes);
  return !bytes.empty();
}

void TerminalBackend::pump(bool gather, core::Happenings& out) {
  out.keys.insert(out.keys.end(), waited_.begin(), waited_.end());
  waited_.clear();
  if (open_ && keys_ && gather) keys_->pump(out.keys);
  // The screen gone, or the keyboard: the run ends all the same.
  if (open_ && (lost_ || (keys_ && keys_->gone()))) out.windowClosed = true;
}

bool TerminalBackend::wait(int timeoutMs) {
  if (open_ && keys_) {
    keys_->wait(timeoutMs, waited_);
  } else {
    const timespec pause{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
  }
  return true;
}

void TerminalBackend::close() {
  if (!open_) return;
  open_ = false;
  write(TermRenderer::leaveSequence());
  guardScreen.store(false);
  keys_.reset();
  unwatchSize();
  releaseGuardIfUnused();
}

}  // namespace vw::terminal
