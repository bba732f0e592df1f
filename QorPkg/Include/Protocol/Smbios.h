// SMBIOS protocol (PI specification, volume 5): adds, updates, removes and walks the SMBIOS
// records the firmware publishes.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <IndustryStandard/SmBios.h>

// Gives drivers shared access to the firmware's set of SMBIOS records. Producers add records and
// get a handle for each, and that handle is what later updates and removals name. Consumers walk
// the set with GetNext, passing the handle from one call into the next.
#define EFI_SMBIOS_PROTOCOL_GUID \
  { 0x03583ff6, 0xcb36, 0x4940, { 0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7 } }

typedef struct _EFI_SMBIOS_PROTOCOL EFI_SMBIOS_PROTOCOL;

typedef SMBIOS_HANDLE EFI_SMBIOS_HANDLE;
typedef SMBIOS_TYPE EFI_SMBIOS_TYPE;
typedef SMBIOS_STRUCTURE EFI_SMBIOS_TABLE_HEADER;

#define EFI_SMBIOS_TYPE_BIOS_INFORMATION SMBIOS_TYPE_BIOS_INFORMATION
#define EFI_SMBIOS_TYPE_SYSTEM_INFORMATION SMBIOS_TYPE_SYSTEM_INFORMATION

// SmbiosHandle is read as well as written: SMBIOS_HANDLE_PI_RESERVED asks for a free handle to be
// assigned. The record's strings must directly follow its formatted area, ending in a double null.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
// StringNumber counts from 1, as SMBIOS string references do, because 0 stands for no string.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(CONST EFI_SMBIOS_PROTOCOL *This,
                                                     EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                                     CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
// Start with *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED; Type NULL walks every type.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct _EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
// Four 8-byte function pointers precede the version bytes, hence 32.
static_assert(OFFSET_OF(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32, "SMBIOS protocol layout");

inline EFI_GUID gEfiSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;
