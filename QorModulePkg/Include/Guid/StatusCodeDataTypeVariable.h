// Extended data of the error status code that reports a failed variable write: the variable's
// GUID, name and data sizes, the write's status and attributes, then the name (UCS-2 with its
// terminator) and the data bytes right behind the 48-byte record.
#pragma once

#include <Uefi.h>

#define STATUS_CODE_DATA_TYPE_VARIABLE_GUID \
  { 0xf6ee6dbb, 0xd67f, 0x4ea0, { 0x8b, 0x96, 0x6a, 0x71, 0xb1, 0x9d, 0x84, 0xad } }

typedef struct {
  EFI_GUID Guid;
  UINTN NameSize;
  UINTN DataSize;
  EFI_STATUS SetStatus;
  UINT32 Attributes;
  // 4 bytes of padding, then CHAR16 Name[]; UINT8 Data[];
} VARIABLE_SET_STATUS_DATA;
static_assert(sizeof(VARIABLE_SET_STATUS_DATA) == 48 && OFFSET_OF(VARIABLE_SET_STATUS_DATA, SetStatus) == 32 &&
                  OFFSET_OF(VARIABLE_SET_STATUS_DATA, Attributes) == 40,
              "variable-write failure record layout");

inline EFI_GUID gStatusCodeDataTypeVariableGuid = STATUS_CODE_DATA_TYPE_VARIABLE_GUID;
