// Boot options for the devices the machine has: whole disks (removable first), file systems
// without a block device and load-file devices (the boot-manager menu aside), each described;
// and the refresh that keeps the auto-created Boot#### variables and "BootOrder" in step with them.
#include "InternalBm.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>

// Walks the handle database for bootable devices, builds an in-memory option for those it accepts,
// then reconciles that list with the stored boot options. BmEnumerateBootOptions grows one array
// through BmAppendDeviceOption and hands it to its caller to free.
// EfiBootManagerRefreshAllBootOptions stamps those options with the auto-created GUID, deletes
// stored options that carry the stamp but match no current device, and adds the ones the store
// lacks. The stamp is what tells these options from options made by others, so it has to be in
// place before they are written.
EFI_GUID mBmAutoCreateBootOptionGuid = AUTO_CREATED_BOOT_OPTION_GUID;
EFI_GUID mBmBootManagerMenuFileGuid = BOOT_MANAGER_MENU_FILE_GUID;

// The exact size is checked before the compare, so optional data of another length is neither read
// as a GUID nor taken for the marker.
BOOLEAN EFIAPI BmIsAutoCreatedOption(CONST BOOT_MANAGER_LOAD_OPTION *Option) {
  return Option->OptionalDataSize == sizeof(EFI_GUID) && Option->OptionalData != NULL &&
         CompareGuid((EFI_GUID *)Option->OptionalData, &mBmAutoCreateBootOptionGuid);
}

BOOLEAN EFIAPI BmIsBootManagerMenuPath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  EFI_HANDLE Handle = NULL;
  // LocateDevicePath moves Node past the part covered by the firmware volume's handle, leaving the
  // file node. A NULL path answers FALSE, which lets the load-file loop pass in a handle's path
  // unchecked.
  if (DevicePath == NULL || EFI_ERROR(gBS->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Node, &Handle))) {
    return FALSE;
  }
  // A path that stops at the volume names no file, and a shorter node could not hold the GUID
  // compared below.
  if (IsDevicePathEnd(Node) || DevicePathNodeLength(Node) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }
  EFI_GUID *Name = FvFileNodeGetNameGuid(Node);
  return Name != NULL && CompareGuid(Name, &mBmBootManagerMenuFileGuid);
}

namespace {

// Appends the option for Handle; FALSE when there is no room or no path.
BOOLEAN BmAppendDeviceOption(EFI_HANDLE Handle, BOOT_MANAGER_LOAD_OPTION **Options, UINTN *Count) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  if (Path == NULL) {
    return FALSE;
  }
  // With *Count at 2 the block grows from two elements to three and Larger[2] is the new slot.
  // *Options is replaced only when the larger block exists.
  BOOT_MANAGER_LOAD_OPTION *Larger = (BOOT_MANAGER_LOAD_OPTION *)ReallocatePoolBuffer(
      *Count * sizeof(BOOT_MANAGER_LOAD_OPTION), (*Count + 1) * sizeof(BOOT_MANAGER_LOAD_OPTION), *Options);
  if (Larger == NULL) {
    return FALSE;
  }
  *Options = Larger;
  CHAR16 *Description = BmGetBootDescription(Handle);
  EFI_STATUS Status = EfiBootManagerInitLoadOption(&Larger[*Count], LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot,
                                                   LOAD_OPTION_ACTIVE, Description, Path, NULL, 0);
  if (Description != NULL) {
    FreePoolBuffer(Description);
  }
  // The slot stays uncounted on failure, so the next append reuses it and no half-built option
  // reaches the caller.
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  (*Count)++;
  return TRUE;
}

}  // namespace

BOOT_MANAGER_LOAD_OPTION *EFIAPI BmEnumerateBootOptions(UINTN *BootOptionCount) {
  BOOT_MANAGER_LOAD_OPTION *Options = NULL;
  *BootOptionCount = 0;

  // Whole disks, removable ones first.
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles);
  // The handle list is walked twice: pass 0 takes removable media, pass 1 the rest. Handles for
  // fixed, USB stick, fixed thus come out as USB stick, fixed, fixed.
  for (UINTN Removable = 0; Removable < 2; Removable++) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
      // Partitions are skipped here because the whole disk already stands for them.
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
          BlockIo->Media == NULL || BlockIo->Media->LogicalPartition ||
          BlockIo->Media->RemovableMedia != (Removable == 0)) {
        continue;
      }
      BmAppendDeviceOption(Handles[Index], &Options, BootOptionCount);
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }

  // File systems on no block device.
  Count = 0;
  Handles = NULL;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *BlockIo = NULL;
    // A file system that also has block I/O sits on a disk or partition, which the first loop
    // deals with.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &BlockIo))) {
      continue;
    }
    BmAppendDeviceOption(Handles[Index], &Options, BootOptionCount);
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }

  // Load-file devices, the boot-manager menu aside.
  Count = 0;
  Handles = NULL;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadFileProtocolGuid, NULL, &Count, &Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (BmIsBootManagerMenuPath(DevicePathFromHandle(Handles[Index]))) {
      continue;
    }
    BmAppendDeviceOption(Handles[Index], &Options, BootOptionCount);
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }

  // Runs last because uniqueness can be judged only over the complete list.
  BmMakeDescriptionsUnique(*BootOptionCount, Options);
  return Options;
}

VOID EFIAPI EfiBootManagerRefreshAllBootOptions(VOID) {
  UINTN NewCount = 0;
  BOOT_MANAGER_LOAD_OPTION *NewOptions = BmEnumerateBootOptions(&NewCount);
  for (UINTN Index = 0; Index < NewCount; Index++) {
    // Every option needs its own copy of the marker, since freeing the list releases each option's
    // optional data separately.
    UINT8 *Marker = (UINT8 *)AllocateCopyPool(sizeof(EFI_GUID), &mBmAutoCreateBootOptionGuid);
    if (Marker == NULL) {
      continue;
    }
    if (NewOptions[Index].OptionalData != NULL) {
      FreePoolBuffer(NewOptions[Index].OptionalData);
    }
    NewOptions[Index].OptionalData = Marker;
    NewOptions[Index].OptionalDataSize = sizeof(EFI_GUID);
  }

  UINTN OldCount = 0;
  BOOT_MANAGER_LOAD_OPTION *OldOptions = EfiBootManagerGetLoadOptions(&OldCount, LoadOptionTypeBoot);

  // Stale auto-created options go; legacy (BBS) options and options made by others stay.
  for (UINTN Index = 0; Index < OldCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = OldOptions[Index].FilePath;
    BOOLEAN Legacy = DevicePathType(Path) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP;
    // The search covers the new list: -1 means that no present device yields this option any more.
    if (Legacy || !BmIsAutoCreatedOption(&OldOptions[Index]) ||
        EfiBootManagerFindLoadOption(&OldOptions[Index], NewOptions, NewCount) != -1) {
      continue;
    }
    EFI_STATUS Status = EfiBootManagerDeleteLoadOptionVariable(OldOptions[Index].OptionNumber, LoadOptionTypeBoot);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[Bds] Failed to delete stale Boot%04x - %r\n", (UINT32)OldOptions[Index].OptionNumber,
             Status));
    }
  }

  // New devices' options go at the end of "BootOrder".
  for (UINTN Index = 0; Index < NewCount; Index++) {
    // OldOptions is the snapshot taken before the deletions. An option deleted above had no match
    // in the new list, so the snapshot still serves for finding what is new.
    if (EfiBootManagerFindLoadOption(&NewOptions[Index], OldOptions, OldCount) == -1) {
      EfiBootManagerAddLoadOptionVariable(&NewOptions[Index], MAX_UINTN);
    }
  }

  EfiBootManagerFreeLoadOptions(OldOptions, OldCount);
  EfiBootManagerFreeLoadOptions(NewOptions, NewCount);
}
