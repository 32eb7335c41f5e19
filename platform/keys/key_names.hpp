#pragma once
// Key names of the recorder's --key option and the scan-code events that a PC
// keyboard sends for them.
//
// KEY  = [MODIFIER "+"]... NAME ["+" NAME]...
// MODIFIER: ctrl, alt, shift (the left keys) or lctrl, rctrl, lalt, ralt,
//   lshift, rshift; any order, each at most once. They are pressed in the order
//   given, then each NAME is pressed and released in turn, then the modifiers
//   are released in reverse order. Several NAMEs make a chord such as
//   "alt+kp2+kp5+kp3" (a character typed as Alt + keypad digits).
// NAME: a printable character of a US keyboard, case-sensitive ("a", "A", "1",
//   "!", "/", " "); a shifted character brings its own Shift unless a Shift is
//   already held. '+' is written "+" ("+", "ctrl++") or "plus"; '=' is "="
//   or "equals". Longer names are case-insensitive: space, enter, esc, tab,
//   backspace, f1..f12; up, down, left, right, home, end, pgup, pgdn, ins, del
//   (the grey keys); kp0..kp9, kp., kp*, kp-, kp+ (keypad), kpenter, kp/ (grey
//   keypad keys); numlock, scrolllock, capslock; pause; and the modifier names
//   themselves as keys of their own.
// The Pause key sends one press {E1, 45} and one release {E1, C5} (its real
// sequence E1 1D 45 E1 9D C5, folded); with a Ctrl held it is Break and sends
// {E0, 46} and {E0, C6}.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace vw::keys {

// The events of one KEY, in order; empty when the name is not known.
std::optional<std::vector<ScanEvent>> keyEvents(std::string_view name);

}  // namespace vw::keys
