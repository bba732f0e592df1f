// The stand-ins' reader of the emulator's configuration files (FwCfgFile.h).
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>

#include "FwCfgFile.h"

namespace {

// Reads the emulator's configuration items through a selector port and a data port. Each data read
// takes the next byte of the selected item, so the readers here share one position, and a
// directory lookup moves it. FwCfgFileFirstByte therefore selects the found item before it reads.
constexpr UINT16 kSelector = 0x510, kData = 0x511, kFileDirectory = 0x19;
constexpr UINT32 kMostFiles = 4096;

UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | IoRead8(kData);
  }
  return Value;
}

}  // namespace

VOID EFIAPI FwCfgFileSelect(UINT16 Item) { IoWrite16(kSelector, Item); }

UINT8 EFIAPI FwCfgFileRead8(VOID) { return IoRead8(kData); }

BOOLEAN EFIAPI FwCfgFileFind(CONST CHAR8 *Name, UINT16 *Item, UINT32 *Size) {
  FwCfgFileSelect(kFileDirectory);
  UINT32 Count = ReadBigEndian(4);
  for (UINT32 Index = 0; Index < Count && Index < kMostFiles; Index++) {
    UINT32 FileSize = ReadBigEndian(4);
    UINT16 Select = (UINT16)ReadBigEndian(2);
    // The reserved bytes must be consumed, or the name would be read two bytes early.
    ReadBigEndian(2);
    CHAR8 FileName[56];
    for (CHAR8 &Byte : FileName) {
      Byte = (CHAR8)IoRead8(kData);
    }
    FileName[55] = 0;
    if (CompareMem(FileName, Name, AsciiStrLen(Name) + 1) == 0) {
      *Item = Select;
      *Size = FileSize;
      return TRUE;
    }
  }
  return FALSE;
}

UINT8 EFIAPI FwCfgFileFirstByte(CONST CHAR8 *Name) {
  UINT16 Item;
  UINT32 Size;
  if (!FwCfgFileFind(Name, &Item, &Size) || Size == 0) {
    return 0;
  }
  FwCfgFileSelect(Item);
  return FwCfgFileRead8();
}
