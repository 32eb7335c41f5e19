#pragma once
#include <string>

namespace vw {
// The key check: "" when no key waits (or the key is one that gives nothing),
// one character, or "\0" and a scan code; never waits. With standard input
// redirected it reads one byte instead, and its end ends the run; a pipe
// that has no byte yet gives "" like an empty keyboard buffer.
std::string pollKey();
}  // namespace vw
