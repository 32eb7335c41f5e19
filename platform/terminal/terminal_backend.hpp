#pragma once
// The saver in a terminal, for machines without a graphical display: the
// picture drawn with block characters on standard output (TermRenderer), the
// keys read from the terminal in raw mode (TermKeyDecoder).
//
// Keys come from standard input when it is a terminal, otherwise from the
// controlling terminal (/dev/tty), so that a redirected standard input keeps
// its meaning. Raw mode: no canonical input, no echo, no signal keys and no
// flow control, so Ctrl+C (Break), Ctrl+S (Pause) and Ctrl+Q arrive as bytes.
//
// What the terminal can show, from its environment: the Linux console
// (TERM=linux) has 16 colours and the half blocks but no quadrants; a locale
// whose character set is not UTF-8 gets plain ASCII; COLORTERM=truecolor or
// 24bit gives 24-bit colour, otherwise the 256 colours.
//
// A terminal that hangs up ends the run, as its SIGHUP would (which a saver
// without a controlling terminal never gets).
//
// Everything the terminal is given back at the end (the main screen, the
// cursor, the attributes, its modes) is also given back when the process dies
// of a fault or an abort while the terminal is in use.
#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/display_backend.hpp"
#include "platform/terminal/term_input.hpp"
#include "platform/terminal/term_renderer.hpp"

namespace vw::terminal {

struct TerminalStyle {
  GlyphSet glyphs = GlyphSet::quadrants;
  ColourDepth depth = ColourDepth::xterm256;
  bool operator==(const TerminalStyle&) const = default;
};
// From TERM, COLORTERM and the character set of the user's locale.
TerminalStyle styleFor(std::string_view term, std::string_view colorTerm, std::string_view codeset);
// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG):
// nl_langinfo(CODESET) after setlocale(LC_CTYPE, ""), the process's own
// locale then put back, since under a UTF-8 one SDL names its X window in a
// form some tools cannot read. Before any other thread starts.
std::string localeCodeset();

// A terminal as the keyboard, in raw mode while open.
class TerminalKeys final : public core::KeyBackend {
 public:
  // Standard input when `useStdin` (it is a terminal), else /dev/tty; null
  // when there is no terminal to read.
  static std::unique_ptr<TerminalKeys> open(bool useStdin);
  ~TerminalKeys() override { close(); }
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  // Reads what is waiting, without waiting, and gives its keys; a lone ESC
  // becomes the Esc key once nothing has followed it for a moment.
  void pump(std::vector<core::TimedScan>& out) override;
  // Until input comes (or a signal), at most `timeoutMs`, then pumps.
  void wait(int timeoutMs, std::vector<core::TimedScan>& out) override;
  // The terminal has gone (its emulator closed, the pty's other side shut).
  bool gone() const override { return hungUp_; }
  // The terminal's modes as they were; more calls do nothing.
  void close();
  // Raw mode again, after the saver was stopped and continued.
  void takeAgain();

 private:
  TerminalKeys(int fd, bool ownFd) : fd_(fd), ownFd_(ownFd) {}

  int fd_ = -1;
  bool ownFd_ = false;
  bool raw_ = false;
  bool hungUp_ = false;
  termios saved_{};
  termios rawModes_{};
  TermKeyDecoder decoder_;
  std::vector<TermKey> keys_;
  std::uint64_t lastByteNanos_ = 0;
};

class TerminalBackend final : public core::DisplayBackend {
 public:
  // Standard output as the screen, when it is a terminal that can place the
  // cursor (TERM neither unset nor "dumb"); null otherwise.
  static std::unique_ptr<TerminalBackend> open(bool stdinTerminal, std::string_view codeset);
  ~TerminalBackend() override { close(); }
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  // The terminal cannot tell the keyboard's lock keys.
  std::optional<core::LockStates> locksAtOpen() const override { return std::nullopt; }
  bool present(const core::Frame& frame) override;
  void pump(bool gather, core::Happenings& out) override;
  bool wait(int timeoutMs) override;
  void close() override;

 private:
  TerminalBackend() = default;
  void takeSize();
  void write(std::string_view bytes);

  bool open_ = false;
  bool lost_ = false;  // a write found the terminal hung up
  std::unique_ptr<TerminalKeys> keys_;
  TermRenderer renderer_;
  std::vector<core::TimedScan> waited_;  // the keys the last wait read
};

}  // namespace vw::terminal
