// Draws a Screen on an ANSI terminal: only the cells that changed since the last call, with SGR
// colours for the attributes and absolute cursor moves; UCS-2 is written as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "Screen.h"

namespace testbed {

// The SGR sequence for an EFI text attribute (foreground in bits 0-3, background in bits 4-6).
std::string AnsiAttribute(uint8_t Attribute);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(int Fd) : Fd_(Fd) {}
  // Brings the terminal up to date with Screen (everything, after a size change or Invalidate).
  void Render(const Screen &Screen, bool CursorVisible);
  void Invalidate() { Shown_.clear(); }
  // Leaves the terminal usable: default colours, cursor shown, below the screen area.
  void Finish();

 private:
  int Fd_;
  unsigned Columns_ = 0, Rows_ = 0;
  std::vector<ScreenCell> Shown_;
};

}  // namespace testbed
