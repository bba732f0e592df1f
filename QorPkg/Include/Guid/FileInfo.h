// File information record, read and written with the file protocol's GetInfo and SetInfo
// (UEFI specification, "EFI_FILE_INFO").
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FILE_INFO_ID \
  { 0x09576e92, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

// Size counts the whole record including the NUL-terminated FileName.
typedef struct {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
} EFI_FILE_INFO;
static_assert(OFFSET_OF(EFI_FILE_INFO, CreateTime) == 24 && OFFSET_OF(EFI_FILE_INFO, Attribute) == 72,
              "file information layout");

// The record without its name: the size of the fixed fields.
#define SIZE_OF_EFI_FILE_INFO OFFSET_OF (EFI_FILE_INFO, FileName)
static_assert(SIZE_OF_EFI_FILE_INFO == 80, "file information fixed fields");

inline EFI_GUID gEfiFileInfoGuid = EFI_FILE_INFO_ID;
