// The screen grid.
#include "Screen.h"

#include <cstdio>

namespace testbed {

// Each UTF-16 unit is encoded on its own, so surrogates are never joined and three bytes are the
// most needed. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string &Out, char16_t Char) {
  char32_t Code = Char;
  if (Code >= 0xD800 && Code <= 0xDFFF) {
    Code = 0xFFFD;
  }
  if (Code < 0x80) {
    Out.push_back(static_cast<char>(Code));
  } else if (Code < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  }
}

std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t Char : Text) {
    AppendUtf8(Out, Char);
  }
  return Out;
}

bool IsDisplayable(char16_t Char) {
  if (Char >= 0xD800 && Char <= 0xDFFF) {
    return false;
  }
  return Char >= 0x20 || Char == CHAR_NULL || Char == CHAR_BACKSPACE || Char == CHAR_LINEFEED ||
         Char == CHAR_CARRIAGE_RETURN;
}

void Screen::Resize(unsigned Columns, unsigned Rows) {
  Columns_ = Columns;
  Rows_ = Rows;
  // Cells are stored row by row, Columns * Rows of them. The old content is lost, and blanks take
  // the current attribute.
  Cells_.assign(size_t(Columns) * Rows, ScreenCell{u' ', Attribute_});
  CursorColumn_ = CursorRow_ = 0;
}

void Screen::Clear() { Resize(Columns_, Rows_); }

// A position outside the grid leaves the cursor where it was.
bool Screen::SetCursor(unsigned Column, unsigned Row) {
  if (Column >= Columns_ || Row >= Rows_) {
    return false;
  }
  CursorColumn_ = Column;
  CursorRow_ = Row;
  return true;
}

// Leaves the column alone, so a line feed without a carriage return continues in the same column.
// Needs at least one row, which Put checks first.
void Screen::NewLine() {
  if (CursorRow_ + 1 < Rows_) {
    CursorRow_++;
    return;
  }
  // Scroll up one line; the new bottom line takes the current attribute.
  Cells_.erase(Cells_.begin(), Cells_.begin() + Columns_);
  // Restores the cell count after the erase; indexing by row and column depends on it.
  Cells_.insert(Cells_.end(), Columns_, ScreenCell{u' ', Attribute_});
}

void Screen::Put(char16_t Char) {
  if (Columns_ == 0 || Rows_ == 0) {
    return;
  }
  switch (Char) {
    case CHAR_NULL:
      return;
    case CHAR_CARRIAGE_RETURN:
      CursorColumn_ = 0;
      return;
    case CHAR_LINEFEED:
      NewLine();
      return;
    case CHAR_BACKSPACE:
      // As firmware consoles do: back one column, never to the line above.
      if (CursorColumn_ > 0) {
        CursorColumn_--;
      }
      return;
    default:
      break;
  }
  // Control characters not handled above, such as a tab, appear as '?', as do surrogates.
  Cells_[CursorRow_ * Columns_ + CursorColumn_] = ScreenCell{IsDisplayable(Char) ? Char : u'?', Attribute_};
  // Wraps at once, not at the next character: filling the last cell of an 80 by 25 grid scrolls
  // and leaves the cursor at column 0 of row 24.
  if (++CursorColumn_ == Columns_) {
    CursorColumn_ = 0;
    NewLine();
  }
}

std::string Screen::RowText(unsigned Row) const {
  std::string Out;
  // Length in bytes up to the last character that is not a blank. Columns would not do, since a
  // character takes one to three bytes.
  size_t Kept = 0;
  for (unsigned Column = 0; Column < Columns_; Column++) {
    AppendUtf8(Out, Cell(Column, Row).Char);
    if (Cell(Column, Row).Char != u' ') {
      Kept = Out.size();
    }
  }
  Out.resize(Kept);
  return Out;
}

std::string Screen::Text() const {
  std::string Out;
  // Cuts empty rows at the end only: rows "a", "", "b", "" give "a\n\nb".
  size_t Kept = 0;
  for (unsigned Row = 0; Row < Rows_; Row++) {
    std::string Line = RowText(Row);
    if (Row > 0) {
      Out.push_back('\n');
    }
    Out += Line;
    if (!Line.empty()) {
      Kept = Out.size();
    }
  }
  Out.resize(Kept);
  return Out;
}

std::string Screen::AttributeMap() const {
  std::string Out;
  // Two hex digits and the NUL that snprintf adds; an attribute of 0x1F gives "1f".
  char Hex[3];
  for (unsigned Row = 0; Row < Rows_; Row++) {
    for (unsigned Column = 0; Column < Columns_; Column++) {
      std::snprintf(Hex, sizeof(Hex), "%02x", Cell(Column, Row).Attribute);
      Out += Hex;
    }
    Out.push_back('\n');
  }
  return Out;
}

}  // namespace testbed
