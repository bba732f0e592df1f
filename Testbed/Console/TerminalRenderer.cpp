// ANSI rendering of the screen grid.
#include "TerminalRenderer.h"

#include <unistd.h>

namespace testbed {
namespace {

// EFI colour order (black, blue, green, cyan, red, magenta, brown, light grey) to ANSI's (black,
// red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WriteAll(int Fd, const std::string &Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t Wrote = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Wrote <= 0) {
      return;
    }
    Done += size_t(Wrote);
  }
}

}  // namespace

std::string AnsiAttribute(uint8_t Attribute) {
  unsigned Foreground = Attribute & 0x0F;
  unsigned Background = (Attribute >> 4) & 0x07;
  int ForegroundCode = (Foreground & 8 ? 90 : 30) + kAnsiColour[Foreground & 7];
  int BackgroundCode = 40 + kAnsiColour[Background];
  return "\x1b[0;" + std::to_string(ForegroundCode) + ";" + std::to_string(BackgroundCode) + "m";
}

void TerminalRenderer::Render(const Screen &Screen, bool CursorVisible) {
  std::string Out;
  if (Screen.Columns() != Columns_ || Screen.Rows() != Rows_ || Shown_.size() != Screen.Cells().size()) {
    Columns_ = Screen.Columns();
    Rows_ = Screen.Rows();
    Shown_.assign(Screen.Cells().size(), ScreenCell{0, 0xFF});  // matches no cell
    Out += "\x1b[0m\x1b[2J";
  }
  int Attribute = -1;
  unsigned AtColumn = ~0u, AtRow = ~0u;
  for (unsigned Row = 0; Row < Rows_; Row++) {
    for (unsigned Column = 0; Column < Columns_; Column++) {
      const ScreenCell &Cell = Screen.Cell(Column, Row);
      ScreenCell &Shown = Shown_[Row * Columns_ + Column];
      if (Cell == Shown) {
        continue;
      }
      if (Row != AtRow || Column != AtColumn) {
        Out += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
      }
      if (Cell.Attribute != Attribute) {
        Out += AnsiAttribute(Cell.Attribute);
        Attribute = Cell.Attribute;
      }
      AppendUtf8(Out, Cell.Char);
      Shown = Cell;
      AtRow = Row;
      AtColumn = Column + 1;
    }
  }
  Out += "\x1b[" + std::to_string(Screen.CursorRow() + 1) + ";" + std::to_string(Screen.CursorColumn() + 1) + "H";
  Out += CursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  WriteAll(Fd_, Out);
}

void TerminalRenderer::Finish() {
  WriteAll(Fd_, "\x1b[0m\x1b[?25h\x1b[" + std::to_string(Rows_ + 1) + ";1H\r\n");
}

}  // namespace testbed
