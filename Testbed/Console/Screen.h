// A text screen as firmware consoles keep it: a grid of cells (character and attribute), a
// cursor, wrapping at the right edge and scrolling at the bottom. Host code.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

struct ScreenCell {
  char16_t Char = u' ';
  uint8_t Attribute = 0x07;
  bool operator==(const ScreenCell &) const = default;
};

class Screen {
 public:
  // A cleared screen of Columns x Rows in the current attribute; cursor at the top left.
  void Resize(unsigned Columns, unsigned Rows);
  void Clear();
  // One character of OutputString: NUL is ignored, CR, LF and backspace move the cursor, anything
  // else is written at the cursor, which then moves right, wrapping to the next line after the
  // last column and scrolling the screen up one line after the last row.
  void Put(char16_t Char);
  bool SetCursor(unsigned Column, unsigned Row);

  unsigned Columns() const { return Columns_; }
  unsigned Rows() const { return Rows_; }
  unsigned CursorColumn() const { return CursorColumn_; }
  unsigned CursorRow() const { return CursorRow_; }
  uint8_t Attribute() const { return Attribute_; }
  void SetAttribute(uint8_t Attribute) { Attribute_ = Attribute; }
  const ScreenCell &Cell(unsigned Column, unsigned Row) const { return Cells_[Row * Columns_ + Column]; }
  const std::vector<ScreenCell> &Cells() const { return Cells_; }

  // A row as UTF-8, trailing spaces cut; the whole screen as rows joined by '\n' (trailing empty
  // rows cut too).
  std::string RowText(unsigned Row) const;
  std::string Text() const;
  // Two hex digits per cell, one line per row.
  std::string AttributeMap() const;

 private:
  void NewLine();

  unsigned Columns_ = 0, Rows_ = 0;
  unsigned CursorColumn_ = 0, CursorRow_ = 0;
  uint8_t Attribute_ = 0x07;
  std::vector<ScreenCell> Cells_;
};

// UCS-2 to UTF-8. Lone surrogates (UCS-2 has no pairs) become U+FFFD.
void AppendUtf8(std::string &Out, char16_t Char);
std::string Utf8(const std::u16string &Text);
// Whether the console can show the character (controls other than BS, LF and CR and surrogates
// cannot).
bool IsDisplayable(char16_t Char);

}  // namespace testbed
