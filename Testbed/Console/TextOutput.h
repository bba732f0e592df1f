// The console's simple text output protocol over a Screen, optionally drawn on a terminal.
#pragma once

#include <Uefi.h>

#include <memory>
#include <vector>

#include "Screen.h"
#include "TerminalRenderer.h"

namespace testbed {

struct TextMode {
  unsigned Columns, Rows;
  bool Available;
};

// Mode 0 is 80 x 25, mode 1 80 x 50 (available when the device has 50 rows), and the device's own
// size is mode 2 when it is neither.
std::vector<TextMode> TextModesFor(unsigned DeviceColumns, unsigned DeviceRows);

// The display console's modes for a picture of Width x Height pixels in 8 x 19 cells: 80 x 25
// (always), the 80 x 50 slot (available when it fits), then 100 x 31 and 128 x 40 where they fit.
std::vector<TextMode> DisplayTextModes(unsigned Width, unsigned Height);

struct ConsoleOutput {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
  Screen Grid;
  std::vector<TextMode> Modes;
  std::unique_ptr<TerminalRenderer> Renderer;  // nullptr: no terminal drawing
  int StreamFd = -1;  // when not a terminal: the text of every OutputString, as UTF-8, goes here
};

// Builds the output device (the process keeps one) in StartMode, cleared.
ConsoleOutput *CreateConsoleOutput(std::vector<TextMode> Modes, unsigned StartMode,
                                   std::unique_ptr<TerminalRenderer> Renderer);
ConsoleOutput *CurrentConsoleOutput();

}  // namespace testbed
