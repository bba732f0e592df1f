// The emulator's configuration interface as the stand-ins read it: item selector port 0x510, data
// port 0x511, the file directory at item 0x19 (a big-endian count, then 64-byte entries: size and
// item big-endian, two reserved bytes, a 56-byte NUL-terminated name). The stand-ins' own small
// reader, apart from the platform's client library under test. Freestanding (images).
#pragma once

#include <Base.h>

// Selects Item; the data port then reads its bytes from the first.
VOID EFIAPI FwCfgFileSelect(UINT16 Item);

// The next byte of the selected item.
UINT8 EFIAPI FwCfgFileRead8(VOID);

// The item and size of file Name (shorter than 56 bytes); FALSE when the directory has none.
BOOLEAN EFIAPI FwCfgFileFind(CONST CHAR8 *Name, UINT16 *Item, UINT32 *Size);

// The first byte of file Name; 0 when it is absent or empty.
UINT8 EFIAPI FwCfgFileFirstByte(CONST CHAR8 *Name);
