// Firmware volume 2 protocol (PI specification, volume 3, "Firmware Storage Code Definitions").
// ReadFile and ReadSection allocate the buffer from pool when *Buffer is NULL.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

// Declares file-level access to a firmware volume: files are named by GUID and read whole or by
// section, without the caller parsing the volume. GetNextFile enumerates them, and the names it
// yields feed ReadFile and ReadSection. Writing takes an array of file records together with a
// policy for the batch. The attribute bits tell which of these operations the volume allows at
// present.
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  { 0x220e73b6, 0x6bdb, 0x4413, { 0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a } }

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef UINT64 EFI_FV_ATTRIBUTES;

// A CAP bit says that a setting can be changed, and the matching STATUS bit says how it stands
// now. A volume may thus be readable while neither read capability is set.
#define EFI_FV2_READ_DISABLE_CAP 0x0000000000000001ULL
#define EFI_FV2_READ_ENABLE_CAP 0x0000000000000002ULL
#define EFI_FV2_READ_STATUS 0x0000000000000004ULL
#define EFI_FV2_WRITE_DISABLE_CAP 0x0000000000000008ULL
#define EFI_FV2_WRITE_ENABLE_CAP 0x0000000000000010ULL
#define EFI_FV2_WRITE_STATUS 0x0000000000000020ULL
#define EFI_FV2_LOCK_CAP 0x0000000000000040ULL
#define EFI_FV2_LOCK_STATUS 0x0000000000000080ULL
#define EFI_FV2_WRITE_POLICY_RELIABLE 0x0000000000000100ULL
#define EFI_FV2_READ_LOCK_CAP 0x0000000000001000ULL
#define EFI_FV2_READ_LOCK_STATUS 0x0000000000002000ULL
#define EFI_FV2_WRITE_LOCK_CAP 0x0000000000004000ULL
#define EFI_FV2_WRITE_LOCK_STATUS 0x0000000000008000ULL
// A five-bit field, not a flag: shifted right by 16 it gives the alignment as a power of two. For
// example 0x00040000 gives 4, an alignment of 16 bytes.
#define EFI_FV2_ALIGNMENT 0x00000000001F0000ULL

typedef UINT32 EFI_FV_WRITE_POLICY;
#define EFI_FV_UNRELIABLE_WRITE 0x00000000
#define EFI_FV_RELIABLE_WRITE 0x00000001

typedef struct {
  EFI_GUID *NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  // 32 bits wide, unlike the UINTN sizes of the read calls, so a larger length must be checked
  // before it is stored here.
  UINT32 BufferSize;
} EFI_FV_WRITE_FILE_DATA;
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 32, "write file data layout");

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// FvAttributes is read and written: it brings the wanted settings in and takes the resulting ones
// out.
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// Buffer itself may be NULL to get just the type, attributes and size. That differs from a NULL
// *Buffer, which asks for an allocation that the caller then frees. With a caller's own buffer,
// BufferSize must hold its size on entry.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                             VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                             EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                             UINT32 *AuthenticationStatus);
// SectionInstance counts from 0 among the sections of the given type, so 1 asks for the second
// one.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                                UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                                UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
// Key is the caller's search state: KeySize bytes, zeroed before the first call and then passed
// back unchanged. FileType is a filter on entry and the type found on return, so set it again
// before each call when searching for any type.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                 EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            CONST EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            CONST EFI_GUID *InformationType, UINTN BufferSize,
                                            CONST VOID *Buffer);

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Differs between implementations, so allocate the key from this value rather than using a fixed
  // size.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80, "firmware volume 2 layout");
// Six pointers take 48 bytes, then KeySize 4 and padding 4, giving 56. The handle and two more
// pointers bring the total to 80.
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56, "firmware volume 2 layout");

inline EFI_GUID gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
