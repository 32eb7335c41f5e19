#pragma once
// Run-time errors and the one way out of a run: every ending (key, Break,
// error report, end of redirected input, a platform's request) runs the steps
// of the orderly end and then throws ProgramEnd, which the entry catches.
#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace vw {

enum ErrorNumber : int {
  syntaxError = 2,
  outOfData = 4,
  illegalFunctionCall = 5,
  overflowError = 6,
  outOfMemory = 7,
};

std::string_view errorMessage(int number);

struct ProgramEnd {
  int status;
};

struct RuntimeState {
  const char* place = "start";  // the step under way, for the error report
  bool ending = false;          // an ending has begun
  bool finished = false;        // its closing steps have run
  int status = 0;               // the exit status it will give
  EndReason reason = EndReason::key;
};
RuntimeState& runtimeState();
void resetRuntime();

// The place of the step that follows, named as "routine step n".
inline void setPlace(const char* place) { runtimeState().place = place; }

// The error report: message with its place, key prompt, then the orderly end.
// A failed run exits with status 1.
[[noreturn]] void raiseError(int number);

// The orderly end, exit status 0 (or `status`: the machine lost its display).
[[noreturn]] void endProgram(EndReason reason, int status = 0);

// "*Break*", the key prompt, then the orderly end with status 0.
[[noreturn]] void breakEnding();

}  // namespace vw
