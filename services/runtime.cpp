#include "services/runtime.hpp"

#include <string>

#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/timer.hpp"
#include "services/tone.hpp"

namespace vw {

namespace {
RuntimeState state;

constexpr std::string_view keyPrompt = "Hit any key to return to system";
// The brief pause before the key wait, in system ticks (about half a second).
constexpr std::uint32_t promptPauseTicks = 9;

// Steps 1 to 4 of the orderly end; each runs once even if an ending is
// interrupted by another (a signal during an error prompt, say).
void closeDown() {
  stopTimerEvents();
  stopTone();
  leaveGraphics();
  detachTimerEvents();
  platform().restoreMachine();
}

// An ending that begins while another one is under way (the time limit of a
// recording during an error prompt, say) completes the first one.
[[noreturn]] void finish(int status, EndReason reason) {
  if (!state.finished) {
    state.finished = true;
    state.status = status;
    state.reason = reason;
    closeDown();
    runLog().noteExit(status, reason);
  }
  throw ProgramEnd{state.status};
}

// Marks the start of an ending; false when one has already begun.
bool beginEnding(int status, EndReason reason) {
  if (state.ending) return false;
  state.ending = true;
  state.status = status;
  state.reason = reason;
  return true;
}

// New line, prompt, brief pause, emptied buffer, one key, new line; left out
// when standard input or output is not the console. Without the graphics
// mode (it could not be set) the prompt goes to the console as text.
void promptForKey() {
  if (!platform().stdinIsConsole() || !platform().stdoutIsConsole()) return;
  const bool onScreen = displayState().graphics;
  if (onScreen) {
    newLine();
    printText(keyPrompt);
  } else {
    platform().writeConsole(keyPrompt);
  }
  const std::uint32_t start = systemTickCount();
  while (systemTickCount() - start < promptPauseTicks) platform().idle();
  flushKeyboard();
  takeBreakRequest();
  while (!keyWaiting() && !takeBreakRequest()) platform().idle();
  readKey();
  if (onScreen) {
    newLine();
  } else {
    platform().writeConsole("\n");
  }
}
}  // namespace

RuntimeState& runtimeState() { return state; }
void resetRuntime() { state = RuntimeState{}; }

std::string_view errorMessage(int number) {
  switch (number) {
    case syntaxError: return "Syntax error";
    case outOfData: return "Out of DATA";
    case illegalFunctionCall: return "Illegal function call";
    case overflowError: return "Overflow";
    case outOfMemory: return "Out of memory";
    default: return "Unprintable error";
  }
}

void raiseError(int number) {
  if (!beginEnding(1, EndReason::error)) finish(state.status, state.reason);
  stopTimerEvents();
  const std::string message = std::string(errorMessage(number)) + " in " + state.place;
  runLog().noteError(number, errorMessage(number));
  platform().writeError(message);
  printText(message);
  promptForKey();
  finish(1, EndReason::error);
}

void endProgram(EndReason reason, int status) {
  if (!beginEnding(status, reason)) finish(state.status, state.reason);
  finish(status, reason);
}

void breakEnding() {
  if (!beginEnding(0, EndReason::breakKey)) finish(state.status, state.reason);
  stopTimerEvents();
  runLog().noteBreak();
  flushKeyboard();
  printText("*Break*");
  promptForKey();
  finish(0, EndReason::breakKey);
}

}  // namespace vw
