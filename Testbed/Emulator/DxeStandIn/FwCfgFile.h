// The DXE stand-in's reads of the emulator's configuration interface (item selector 0x510, data
// 0x511), shared by the machine dump and the S3 writer.
#pragma once

#include <Base.h>

VOID FwCfgSelect(UINT16 Item);
// Bytes (at most 4) of the selected item, big-endian.
UINT32 FwCfgReadBigEndian(UINTN Bytes);
// The item and size of the file Name (shorter than the directory's 56-byte names).
BOOLEAN FwCfgFindFile(CONST CHAR8 *Name, UINT16 *Item, UINT32 *Size);
