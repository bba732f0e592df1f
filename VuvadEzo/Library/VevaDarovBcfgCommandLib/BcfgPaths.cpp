// The device paths of new and modified options: a file's (whole, or from its hard-drive node on),
// a controller's, or a driver image's (its device's path followed by its file path).
#include "Bcfg.h"

// Turns a handle or a file name into the device path to store in an option. For a handle, the
// number of its drivers, parents and children, together with its own device path, decides whether
// it counts as a controller; the boot list takes only controllers and the driver list only other
// handles, whose path is built from the loaded image. A relation query that fails counts as zero.
// File names go through the shell's file list and must match exactly one file.
UINTN BcfgHandleRelationCount(EFI_HANDLE Handle) {
  UINTN Drivers = 0;
  UINTN Parents = 0;
  UINTN Children = 0;
  if (EFI_ERROR(HandleRelationsMatch(NULL, Handle, HandleTypeDriverBinding | HandleTypeDeviceDriver, &Drivers,
                                     NULL))) {
    Drivers = 0;
  }
  if (EFI_ERROR(HandleRelationsMatch(NULL, Handle, HandleTypeParent, &Parents, NULL))) {
    Parents = 0;
  }
  if (EFI_ERROR(ControllerChildHandles(Handle, &Children, NULL))) {
    Children = 0;
  }
  return Drivers + Parents + Children;
}

// On success the caller gets a newly allocated path. If either protocol cannot be opened, *Path is
// left untouched, so the caller must set it.
EFI_STATUS BcfgDriverImagePath(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **Path) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image),
                                        gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  Status = gBS->OpenProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                             gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    *Path = AppendDevicePath(DevicePath, Image->FilePath);
    if (*Path == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    // The joined path is a copy, so both protocols can be closed before it is used.
    gBS->CloseProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, gImageHandle, NULL);
  }
  gBS->CloseProtocol(Handle, &gEfiLoadedImageProtocolGuid, gImageHandle, NULL);
  return Status;
}

// Ownership differs by list: a boot path is the one installed on the handle and must not be freed,
// while a driver path is a new allocation.
SHELL_STATUS BcfgHandleDevicePath(EFI_HANDLE Handle, BCFG_LIST_KIND ListKind, EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = NULL;
  if (Handle == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *HandlePath = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&HandlePath)))) {
    HandlePath = NULL;
  }
  // Either sign is enough, so a handle with relations but no device path is a controller too. For
  // the boot list that yields SHELL_SUCCESS with a NULL *Path, which the caller has to check.
  BOOLEAN Controller = BcfgHandleRelationCount(Handle) != 0 || HandlePath != NULL;
  if (ListKind == BcfgListBoot) {
    if (!Controller) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"Handle should point to controller.");
      return SHELL_NOT_FOUND;
    }
    *Path = HandlePath;
    return SHELL_SUCCESS;
  }
  if (Controller) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"Handle should point to driver image.");
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(BcfgDriverImagePath(Handle, Path))) {
    *Path = NULL;
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// On success *Path is a copy the caller owns; on failure it is NULL.
SHELL_STATUS BcfgFileDevicePath(CONST CHAR16 *FileName, BOOLEAN FromHardDrive, EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = NULL;
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Status = ShellFileListOpen(FileName, EFI_FILE_MODE_READ, &List);
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // The list can hold several entries because the name may contain wildcards, as in "*.nsh".
  if (EFI_ERROR(Status) || List == NULL || IsListEmpty(&List->Link)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_FILE_OPEN_FAIL, gBcfgHiiHandle, u"bcfg", FileName);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (GetNextNode(&List->Link, GetFirstNode(&List->Link)) != &List->Link) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_FILE_MULTIPLE, gBcfgHiiHandle, u"bcfg", FileName);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link);
    // A match can be listed and still have failed to open, so the entry's own status counts too.
    if (EFI_ERROR(Entry->Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_FILE_NOT_OPEN, gBcfgHiiHandle, u"bcfg", FileName);
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      EFI_DEVICE_PATH_PROTOCOL *FullPath = gShellProtocol->GetDevicePathFromFilePath(Entry->FullName);
      if (FullPath == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_FILE_NO_PATH, gBcfgHiiHandle, u"bcfg", Entry->FullName);
        ShellStatus = SHELL_UNSUPPORTED;
      } else if (FromHardDrive) {
        CONST EFI_DEVICE_PATH_PROTOCOL *Node = FullPath;
        // PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(...)/\X.EFI is cut to HD(...)/\X.EFI. A path
        // without a hard-drive node runs to its end node and is refused below, with no message
        // printed here.
        while (!IsDevicePathEnd(Node) &&
               !(DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP)) {
          Node = NextDevicePathNode(Node);
        }
        if (IsDevicePathEnd(Node)) {
          // Node points into FullPath, so it must be duplicated before FullPath is freed.
          ShellStatus = SHELL_INVALID_PARAMETER;
        } else if ((*Path = DuplicateDevicePath(Node)) == NULL) {
          ShellStatus = SHELL_OUT_OF_RESOURCES;
        }
      } else if ((*Path = DuplicateDevicePath(FullPath)) == NULL) {
        ShellStatus = SHELL_OUT_OF_RESOURCES;
      }
      if (FullPath != NULL) {
        FreePoolBuffer(FullPath);
      }
    }
  }
  // The failure branches above fall through to here instead of returning, so the list is freed on
  // them too.
  if (List != NULL) {
    ShellFileListFree(&List);
  }
  return ShellStatus;
}
