#pragma once
// The screen saver itself: its variables and its routines.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "services/data_reader.hpp"

namespace vw {

// Every variable of the program; all 0 or empty at start.
struct SaverState {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float segmentIndex = 0;
  float offsetX = 0, offsetY = 0;
  DataCursor outlineCursor;
  std::int16_t tickCount = 0;
  std::int16_t boltCount = 0;
  std::int16_t captionSlot = 0;
  std::int16_t colourToggle = 0;
  std::int16_t captionLength = 0;
  std::int16_t halfLength = 0;
  std::int16_t captionColumn = 0;
  std::string captionText;
};

SaverState& saver();

// The program entry: brings every layer to its start state, runs start-up and
// the main cycle on the given machine, noting what happens in `log`
// (noRunLog() for none), and returns the exit status.
int runSaver(Platform& machine, RunLog& log);
// Every layer back to its start state, as the entry does before a run.
void resetAllState();

void showSplash();
void mainCycle();
void quit();

void readOutline(float& target);
void rewindOutline();
void drawHomeBolt();
void drawBolt();
void chooseOffset();

void showNextCaption();

void onTick();
void holdSixTicks();
void waitNextTick();

// The texts shown by the splash and the caption sequence.
extern const char* const splashLines[10];
extern const char* const fillCommand;
extern const char* const openingTune;
constexpr int captionSlots = 24;
std::string_view captionOfSlot(int slot);  // slot 1-24

}  // namespace vw
