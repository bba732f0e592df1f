// memvolume, the RAM disk driver: its records, the module state and what its files share.
// RamDiskDriver.cpp (entry, unload, the ready-to-boot ACPI check), RamDiskProtocol.cpp (Register,
// Unregister, the NFIT and the SSDT), RamDiskBlockIo.cpp (block I/O), RamDiskImpl.cpp (the form),
// RamDiskFile.cpp (files the form creates disks from).
#pragma once

#include <Uefi.h>

#include <Guid/QorModuleHii.h>
#include <IndustryStandard/AcpiNfit.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BlockIo2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/RamDisk.h>
#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

// The form set (also the form's vendor device path) and the driver's own file, whose GUID names
// the protocol under which the configuration record sits on the protocol handle.
#define RAM_DISK_FORMSET_GUID \
  { 0x2a46715f, 0x3581, 0x4a55, { 0x8e, 0x73, 0x2b, 0x76, 0x9a, 0xaa, 0x30, 0xc5 } }
#define RAM_DISK_DRIVER_FILE_GUID \
  { 0x28a03ff4, 0x12b3, 0x4305, { 0xa4, 0x17, 0xbb, 0x1a, 0x4f, 0x94, 0x08, 0x1e } }
inline EFI_GUID gRamDiskFormSetGuid = RAM_DISK_FORMSET_GUID;
inline EFI_GUID gRamDiskDriverFileGuid = RAM_DISK_DRIVER_FILE_GUID;

#define RAM_DISK_SIGNATURE SIGNATURE_32('R', 'D', 'S', 'K')
#define RAM_DISK_CONFIG_SIGNATURE SIGNATURE_32('R', 'C', 'F', 'G')

#define RAM_DISK_BLOCK_SIZE 512
// No disk may end above this address (the last block must stay addressable).
#define RAM_DISK_MAX_END 0xFFFFFFFFFFFFFE00ull

// Form ids, question ids and labels of RamDisk.forms.
#define MAIN_FORM_ID 0x1000
#define CREATE_RAW_FORM_ID 0x2000
#define MAIN_GOTO_FILE_EXPLORER_ID 0x1001
#define MAIN_REMOVE_RD_QUESTION_ID 0x1002
#define MAIN_LABEL_LIST_START 0x1003
#define MAIN_LABEL_LIST_END 0x1004
#define MAIN_CHECKBOX_QUESTION_ID_START 0x1100
#define MAIN_CHECKBOX_QUESTION_ID_END 0x1FFF
#define CREATE_RAW_SIZE_QUESTION_ID 0x2001
#define CREATE_RAW_SUBMIT_QUESTION_ID 0x2002
#define CREATE_RAW_DISCARD_QUESTION_ID 0x2003
#define CREATE_RAW_MEMORY_TYPE_QUESTION_ID 0x2004

#define RAM_DISK_BOOT_SERVICE_DATA_MEMORY 0
#define RAM_DISK_RESERVED_MEMORY 1

typedef struct {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO2_PROTOCOL BlockIo2;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINT64 StartingAddr;
  UINT64 Size;
  EFI_GUID TypeGuid;
  UINT32 CreatedFromForm;  // 1: the form made it and the driver frees its memory
  BOOLEAN InNfit;
  UINT16 CheckBoxId;
  BOOLEAN CheckBoxChecked;
  LIST_ENTRY ThisInstance;
} RAM_DISK_PRIVATE_DATA;

#define RAM_DISK_PRIVATE_FROM_BLKIO(a) CR(a, RAM_DISK_PRIVATE_DATA, BlockIo, RAM_DISK_SIGNATURE)
#define RAM_DISK_PRIVATE_FROM_BLKIO2(a) CR(a, RAM_DISK_PRIVATE_DATA, BlockIo2, RAM_DISK_SIGNATURE)
#define RAM_DISK_PRIVATE_FROM_THIS(a) CR(a, RAM_DISK_PRIVATE_DATA, ThisInstance, RAM_DISK_SIGNATURE)

typedef struct {
  UINT64 Signature;
  UINT64 Size;        // for the next raw disk
  UINT8 MemoryType;   // RAM_DISK_BOOT_SERVICE_DATA_MEMORY or RAM_DISK_RESERVED_MEMORY
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
} RAM_DISK_CONFIG_PRIVATE_DATA;

#define RAM_DISK_CONFIG_PRIVATE_FROM_THIS(a) \
  CR(a, RAM_DISK_CONFIG_PRIVATE_DATA, ConfigAccess, RAM_DISK_CONFIG_SIGNATURE)

// ---- Module state ----
extern LIST_ENTRY RegisteredRamDisks;
extern EFI_HANDLE mRamDiskHandle;
extern EFI_RAM_DISK_PROTOCOL mRamDiskProtocol;
extern EFI_ACPI_TABLE_PROTOCOL *mAcpiTableProtocol;
extern EFI_ACPI_SDT_PROTOCOL *mAcpiSdtProtocol;
extern UINTN mRamDiskSsdtTableKey;
extern BOOLEAN mRamDiskSsdtInstalled;
extern RAM_DISK_CONFIG_PRIVATE_DATA mRamDiskConfigPrivateDataTemplate;

// ---- Driver (RamDiskDriver.cpp) ----
EFI_STATUS EFIAPI RamDiskDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI RamDiskUnload(EFI_HANDLE ImageHandle);
VOID EFIAPI RamDiskAcpiCheck(EFI_EVENT Event, VOID *Context);

// ---- Protocol and ACPI tables (RamDiskProtocol.cpp) ----
EFI_STATUS EFIAPI RamDiskRegister(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_STATUS EFIAPI RamDiskUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// The disk's range in the NFIT (creating the NFIT, and the SSDT, when there is none); EFI_NOT_FOUND
// for a disk outside reserved memory.
EFI_STATUS RamDiskPublishNfit(RAM_DISK_PRIVATE_DATA *PrivateData);
// The disk's range out of the NFIT (the NFIT and the SSDT go with the last).
EFI_STATUS RamDiskUnpublishNfit(RAM_DISK_PRIVATE_DATA *PrivateData);
// The SSDT of the driver's own file: the first raw section whose OEM table ID is "RamDisk ".
EFI_STATUS RamDiskPublishSsdt(VOID);
// The NFIT's range structures without the one matching Base, Size and Type (every structure
// bounded: length at least 4 and inside the table). Writes at most the old length - 56 bytes
// into NewStructures; *Kept receives how many bytes it wrote, *Found whether the match was there.
VOID RamDiskCopyNfitWithout(CONST UINT8 *Structures, UINTN Length, UINT64 Base, UINT64 Size, CONST EFI_GUID *Type,
                            UINT8 *NewStructures, UINTN Room, UINTN *Kept, BOOLEAN *Found);
// The first RAM disk node of Path, nullptr when the end comes first; a path that is no valid
// device path counts as having none.
MEDIA_RAM_DISK_DEVICE_PATH *RamDiskNodeOf(EFI_DEVICE_PATH_PROTOCOL *Path);
// Removes a disk: its protocols, the list, its memory when the form made it, its path, the record.
VOID RamDiskRemove(RAM_DISK_PRIVATE_DATA *PrivateData);

// ---- Block I/O (RamDiskBlockIo.cpp) ----
VOID RamDiskInitBlockIo(RAM_DISK_PRIVATE_DATA *PrivateData);
EFI_STATUS EFIAPI RamDiskBlkIoReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI RamDiskBlkIoReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                         VOID *Buffer);
EFI_STATUS EFIAPI RamDiskBlkIoWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                          UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI RamDiskBlkIoFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);

// ---- The form (RamDiskImpl.cpp; the file functions in RamDiskFile.cpp) ----
EFI_STATUS InstallRamDiskConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivateData);
VOID UninstallRamDiskConfigForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivateData);
VOID UpdateMainForm(RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate);
EFI_STATUS HiiCreateRamDisk(UINT64 Size, EFI_FILE_HANDLE FileHandle, UINT8 MemoryType);
EFI_STATUS EFIAPI RamDiskExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                       EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI RamDiskRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                     EFI_STRING *Progress);
EFI_STATUS EFIAPI RamDiskCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                  EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// Opens the file Path names (the simple file system it leads to, then its file-path nodes).
EFI_STATUS OpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes);
// The file's EFI_FILE_INFO in new pool (the buffer grown while the file asks for more), NULL on
// failure.
EFI_FILE_INFO *RamDiskFileInfo(EFI_FILE_HANDLE FileHandle);
