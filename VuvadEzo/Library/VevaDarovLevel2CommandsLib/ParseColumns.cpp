// The text work of parse: one column of a standard-format row, and the escapes inside a value.
// Pure functions over the row text (the value copy comes from pool).
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ParseCommand.h"

namespace {

// Columns are separated by a comma directly followed by a double quote.
constexpr CONST CHAR16 *kSeparator = u",\"";

}  // namespace

CHAR16 *EFIAPI UnescapeValue(CONST CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedPool(StrSize(Text)));
  if (Copy == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Copy;
  while (*Text != 0) {
    if (Text[0] == u'^' && (Text[1] == u'"' || Text[1] == u'^')) {
      *Out++ = Text[1];
      Text += 2;
    } else {
      *Out++ = *Text++;
    }
  }
  return Copy;
}

PARSE_COLUMN_RESULT EFIAPI ParseRowColumn(CHAR16 *Row, UINTN ColumnIndex, CHAR16 **Value) {
  *Value = nullptr;
  if (ColumnIndex == 0) {
    return ParseColumnNone;
  }
  CHAR16 *Walk = Row;
  UINTN Steps = 0;
  for (; Steps + 1 < ColumnIndex; Steps++) {
    CHAR16 *Separator = StrStr(Walk, kSeparator);
    if (Separator == nullptr) {
      break;
    }
    Walk = Separator + 1;
  }
  if (Steps + 1 < ColumnIndex) {
    // The row has Steps + 1 columns.
    return Steps + 2 == ColumnIndex ? ParseColumnMissing : ParseColumnNone;
  }
  CHAR16 *End = StrStr(Walk, kSeparator);
  if (End != nullptr) {
    *End = 0;
  }
  while (*Walk == u' ' || *Walk == u'\t') {
    Walk++;
  }
  if (*Walk == u'"') {
    Walk++;
  }
  UINTN Length = StrLen(Walk);
  if (Length != 0 && Walk[Length - 1] == u'"') {
    Walk[Length - 1] = 0;
  }
  *Value = Walk;
  return ParseColumnFound;
}
