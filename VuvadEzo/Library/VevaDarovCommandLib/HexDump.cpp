// Hex dumps: lines of 16 bytes with their offset, the bytes in hex and as characters.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN kBytesPerLine = 16;
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

// The hex text (48 characters: "XX " per byte, '-' after the eighth) and the character text of
// one line; bytes in [' ', Last] show as themselves, others as '.'.
struct DumpLine {
  CHAR8 Hex[kBytesPerLine * 3 + 1];
  CHAR8 Chars[kBytesPerLine + 1];
};

void FormatLine(DumpLine &Line, CONST UINT8 *Data, UINTN Size, UINT8 Last) {
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Line.Hex[Out++] = kHexDigits[Data[Index] >> 4];
    Line.Hex[Out++] = kHexDigits[Data[Index] & 0xF];
    Line.Hex[Out++] = (Index == 7) ? '-' : ' ';
    Line.Chars[Index] = (Data[Index] >= 0x20 && Data[Index] <= Last) ? (CHAR8)Data[Index] : '.';
  }
  Line.Hex[Out] = 0;
  Line.Chars[Size] = 0;
}

constexpr CONST CHAR16 *kLineFormat = u"%*a%08X: %-48a *%a*\r\n";

}  // namespace

VOID EFIAPI ShellHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, VOID *UserData) {
  CONST UINT8 *Data = (CONST UINT8 *)UserData;
  // Each line is formatted first and then written as it stands: a '%' among the dumped bytes is
  // data, never a colour code.
  // 8 offset digits, ": ", 48 hex, " *", 16 characters, "*\r\n" and the NUL after the indent.
  CHAR16 Text[64 + 8 + 2 + 48 + 2 + kBytesPerLine + 3 + 1];
  CHAR16 *Buffer = Text;
  UINTN Size = sizeof(Text);
  if (Indent > 64) {
    Size += Indent * sizeof(CHAR16);
    Buffer = (CHAR16 *)AllocatePoolBuffer(Size);
    if (Buffer == NULL) {
      return;
    }
  }
  while (DataSize != 0 && Data != NULL) {
    UINTN Take = MIN(DataSize, kBytesPerLine);
    DumpLine Line;
    FormatLine(Line, Data, Take, 0x7E);
    PrintToUnicodeBuffer(Buffer, Size, kLineFormat, Indent, "", Offset, Line.Hex, Line.Chars);
    ShellStdOutWrite(Buffer);
    Data += Take;
    Offset += Take;
    DataSize -= Take;
  }
  if (Buffer != Text) {
    FreePoolBuffer(Buffer);
  }
}

CHAR16 *EFIAPI ShellHexDumpAppend(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, VOID *UserData) {
  CONST UINT8 *Data = (CONST UINT8 *)UserData;
  while (DataSize != 0 && Data != NULL) {
    UINTN Take = MIN(DataSize, kBytesPerLine);
    DumpLine Line;
    FormatLine(Line, Data, Take, 0x7A);
    CHAR16 *Grown = CatFormat(Buffer, kLineFormat, Indent, "", Offset, Line.Hex, Line.Chars);
    if (Buffer != NULL) {
      FreePoolBuffer(Buffer);
    }
    Buffer = Grown;
    if (Buffer == NULL) {
      return NULL;
    }
    Data += Take;
    Offset += Take;
    DataSize -= Take;
  }
  return Buffer;
}
