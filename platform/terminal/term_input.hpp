#pragma once
// Bytes from a terminal in raw mode turned into the key events a PC keyboard
// would send for the same keys.
//
// Decoded:
// - Printable ASCII as on a US keyboard ('A' is Shift + 1E, '!' is Shift + 02).
// - CR and LF: Enter; Tab; 0x7F and 0x08: Backspace; ESC alone: Esc.
// - 0x01-0x1A: Ctrl + letter, except 0x03 (Break), 0x13 (Pause), 0x08, 0x09,
//   0x0A and 0x0D above. 0x00 is Ctrl+Space, 0x1C-0x1F Ctrl + \ ] 6 -.
// - ESC followed by a key: Alt + that key (ESC ESC [ A is Alt+Up).
// - CSI and SS3 sequences of xterm, VT220, rxvt and the Linux console for the
//   cursor and editing keys (the grey keys) and F1-F12, with the xterm
//   modifier parameter (;2 Shift, ;3 Alt, ;5 Ctrl, 1 + a sum of 1 Shift,
//   2 Alt, 4 Ctrl, 8 Meta taken as Alt) and rxvt's own forms ($ Shift, ^ Ctrl,
//   @ Ctrl+Shift, ESC [a-d Shift+arrow, ESC O a-d Ctrl+arrow); ESC [Z is
//   Shift+Tab; CSI u and xterm's ESC [27;m;c~ carry a character with
//   modifiers.
// - Sequences it does not know (mouse, focus, reports) are taken whole and
//   give nothing; so is a CSI too long for any key, to its final byte, however
//   the reads cut it.
// - A UTF-8 character has no key on a US PC keyboard: its bytes are skipped
//   and it gives nothing.
// Modifiers are pressed in the order Ctrl, Alt, Shift around the key and
// released in reverse, as platform/sim/key_names does for "ctrl+alt+shift+x".
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace vw::terminal {

struct TermKey {
  enum class Kind {
    keys,      // ordinary keys: deliver `events`
    breakKey,  // Ctrl+C: the Break combination
    pause,     // Ctrl+S, the terminal's own stop key: the Pause key
  };
  Kind kind = Kind::keys;
  // What a PC keyboard sends for it, press and release with the modifiers
  // around; for Break Ctrl + Pause/Break (E0 46), for Pause the Pause key
  // (E1 45), so a platform may deliver the events of every kind alike.
  std::vector<ScanEvent> events;
};

class TermKeyDecoder {
 public:
  // Decodes what it can; an incomplete sequence at the end waits for more.
  void feed(const char* bytes, std::size_t n, std::vector<TermKey>& out);
  // No byte came for a short while (some 25-50 ms): what waits is complete.
  // A lone ESC is the Esc key, ESC + one byte is Alt + that key (ESC [ and
  // ESC O typed as Alt+[ and Alt+O end up here), ESC ESC is Esc twice; a
  // longer unfinished sequence or a cut UTF-8 character is dropped.
  void flush(std::vector<TermKey>& out);
  // Bytes wait for a flush or more input: the caller should read with a
  // timeout, and flush when it runs out.
  bool pending() const { return !pending_.empty(); }

 private:
  std::string pending_;
  int skipping_ = 0;  // within an overlong sequence cut by a read (see feed)
};

}  // namespace vw::terminal
