// map's work on devices: media and removability of a device path, and adding and deleting names
// through the shell protocol's SetMap.
#include <Protocol/BlockIo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "Level2CommandsInternal.h"
#include "MapCommand.h"

namespace {

// The name list the shell keeps for Handle's device path; NULL when there is none.
CONST CHAR16 *NameListOfHandle(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handle);
  if (DevicePath == nullptr || gShellProtocol == nullptr) {
    return nullptr;
  }
  // The call moves the pointer it is given.
  EFI_DEVICE_PATH_PROTOCOL *Walker = DevicePath;
  return gShellProtocol->GetMapFromDevicePath(&Walker);
}

// The handles carrying Protocol (caller frees); NULL with *Status set when there are none.
EFI_HANDLE *HandlesWith(EFI_GUID *Protocol, UINTN *Count, EFI_STATUS *Status) {
  // The first call passes no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL, which
  // leaves the needed byte count in Size. Another status, such as EFI_NOT_FOUND, goes back to the
  // caller with Count still zero.
  UINTN Size = 0;
  *Count = 0;
  *Status = gBS->LocateHandle(ByProtocol, Protocol, nullptr, &Size, nullptr);
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Size));
  if (Handles == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  *Status = gBS->LocateHandle(ByProtocol, Protocol, nullptr, &Size, Handles);
  if (EFI_ERROR(*Status)) {
    FreePoolBuffer(Handles);
    return nullptr;
  }
  *Count = Size / sizeof(EFI_HANDLE);
  return Handles;
}

// The test attribute only asks whether the protocol is present; no interface is returned and there
// is nothing to close.
BOOLEAN HasProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol) {
  return !EFI_ERROR(
      gBS->OpenProtocol(Handle, Protocol, nullptr, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Takes ownership of Name and frees it whether or not SetMap succeeds, so callers must not use or
// free it afterwards.
SHELL_STATUS SetNewMapping(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Name) {
  EFI_STATUS Status = gShellProtocol->SetMap(DevicePath, Name);
  FreePoolBuffer(Name);
  return EFI_ERROR(Status) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

}  // namespace

// Walks from the start of the path and lets the first recognised node decide. A NULL path, or one
// without such a node, keeps the "Unknown" string.
CHAR16 *EFIAPI MediaTypeText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_STRING_ID Id = STR_MAP_MEDIA_UNKNOWN;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Node != nullptr && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      Id = STR_MAP_MEDIA_HARDDISK;
      break;
    }
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_CDROM_DP) {
      Id = STR_MAP_MEDIA_CDROM;
      break;
    }
    // The length check comes first because HID may only be read from a node large enough to hold
    // it. The shift drops the vendor half of the id: 0x060441D0 >> 16 is 0x0604, which is reported
    // as a floppy.
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (reinterpret_cast<CONST ACPI_HID_DEVICE_PATH *>(Node)->HID >> 16) == 0x0604) {
      Id = STR_MAP_MEDIA_FLOPPY;
      break;
    }
  }
  return HiiGetString(gLevel2HiiHandle, Id, nullptr);
}

BOOLEAN EFIAPI IsRemovablePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Node != nullptr && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      // Returning here makes the first messaging node final: a SATA node followed by a USB one
      // gives FALSE.
      return DevicePathSubType(Node) == MSG_SCSI_DP || DevicePathSubType(Node) == MSG_USB_DP;
    }
  }
  return FALSE;
}

// Name is a wildcard pattern compared with whole names, so it needs its own ':' or a '*': "fs0"
// does not match "FS0:". At most one name, the first that matches in the list, is removed per
// call.
EFI_STATUS EFIAPI DeleteMappingOnHandle(CONST CHAR16 *Name, EFI_HANDLE Handle) {
  CONST CHAR16 *List = NameListOfHandle(Handle);
  CHAR16 *Found = nullptr;
  if (List == nullptr || !FindInNameList(List, Name, &Found, TRUE, FALSE, u";")) {
    return EFI_NOT_FOUND;
  }
  // A NULL device path tells SetMap to delete the mapping. It gets the matched element rather than
  // the pattern, and Found is a separate copy that does not depend on the shell's list.
  EFI_STATUS Status = gShellProtocol->SetMap(nullptr, Found);
  FreePoolBuffer(Found);
  return Status;
}

// Goes through every handle with a device path, so a pattern such as "fs*" can remove a name from
// several devices. One deletion is enough for EFI_SUCCESS; errors on single handles are not
// reported, and end as EFI_NOT_FOUND when nothing was deleted.
EFI_STATUS EFIAPI DeleteMappingByName(CONST CHAR16 *Name) {
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_STATUS Status;
  EFI_HANDLE *Handles = HandlesWith(&gEfiDevicePathProtocolGuid, &Count, &Status);
  if (Handles == nullptr) {
    return Status;
  }
  BOOLEAN Deleted = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!EFI_ERROR(DeleteMappingOnHandle(Name, Handles[Index]))) {
      Deleted = TRUE;
    }
  }
  FreePoolBuffer(Handles);
  Handles = HandlesWith(&gEfiBlockIoProtocolGuid, &Count, &Status);
  // Handles is NULL when the second lookup fails, which skips the loop but keeps the result of the
  // first pass.
  for (UINTN Index = 0; Handles != nullptr && Index < Count; Index++) {
    // Handles that have a device path were already handled by the first pass.
    if (!HasProtocol(Handles[Index], &gEfiDevicePathProtocolGuid) &&
        !EFI_ERROR(DeleteMappingOnHandle(Name, Handles[Index]))) {
      Deleted = TRUE;
    }
  }
  if (Handles != nullptr) {
    FreePoolBuffer(Handles);
  }
  return Deleted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

SHELL_STATUS EFIAPI AddMappingFromHandle(EFI_HANDLE Handle, CONST CHAR16 *NewName) {
  CHAR16 *Name = MapNameWithColon(NewName);
  if (Name == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The last character is the ':' that was just ensured, so it is left out of the check: "usb1:"
  // has length 5 and four characters are tested. A colon further in, as in "a:b", is refused.
  if (!IsLettersAndDigits(Name, StrLen(Name) - 1)) {
    FreePoolBuffer(Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    FreePoolBuffer(Name);
    return SHELL_DEVICE_ERROR;
  }
  // Name passes to SetNewMapping here; each earlier exit has to free it itself.
  return SetNewMapping(DevicePath, Name);
}

// Gives the device behind Map a further name. NewName gets its colon added, while Map is handed to
// the shell unchanged. An unknown Map is reported as SHELL_INVALID_PARAMETER, unlike the device
// error of AddMappingFromHandle.
SHELL_STATUS EFIAPI AddMappingFromMap(CONST CHAR16 *Map, CONST CHAR16 *NewName) {
  CHAR16 *Name = MapNameWithColon(NewName);
  if (Name == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!IsLettersAndDigits(Name, StrLen(Name) - 1)) {
    FreePoolBuffer(Name);
    return SHELL_INVALID_PARAMETER;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath = gShellProtocol->GetDevicePathFromMap(Map);
  if (DevicePath == nullptr) {
    FreePoolBuffer(Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SetNewMapping(DevicePath, Name);
}

#if !QOR_RELEASE_OLDER
VOID EFIAPI ProbeBlockDevices(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (!EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) &&
        !BlockIo->Media->LogicalPartition) {
      // The status is ignored because the call is made only for its effect on the driver. With a
      // size of zero no data is transferred, which is why a NULL buffer will do.
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);
    }
  }
  FreePoolBuffer(Handles);
}
#endif
