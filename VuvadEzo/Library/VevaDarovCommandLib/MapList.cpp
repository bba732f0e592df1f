// Map names of file systems and block devices: default names, the initial mappings, refreshing
// them and the "path" variable that follows them.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// The device paths of the handles carrying Protocol, sorted by their text without case, as a
// NULL-ended array (the paths belong to the handles). NULL with *Count 0 when there are none;
// EFI_OUT_OF_RESOURCES when the array cannot be made.
EFI_STATUS SortedDevicePaths(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL ***Paths, UINTN *Count) {
  *Paths = NULL;
  *Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  // A failed search and an empty one are treated alike: both give success with a count of zero, so
  // callers decide by the count and not by the status alone.
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Protocol, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || HandleCount == 0 || Handles == NULL) {
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
    return EFI_SUCCESS;
  }
  // One slot more than there are handles, and zeroed, so the array ends in NULL even when every
  // handle has a device path. With 3 handles of which 1 has no path, 4 slots are made, 2 are
  // filled and the last 2 stay NULL.
  EFI_DEVICE_PATH_PROTOCOL **Array =
      (EFI_DEVICE_PATH_PROTOCOL **)AllocateZeroedPool((HandleCount + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *));
  if (Array == NULL) {
    FreePoolBuffer(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    if (Path != NULL) {
      Array[Used++] = Path;
    }
  }
  FreePoolBuffer(Handles);
  QuickSortBuffer(Array, Used, sizeof(*Array), CompareDevicePathsAsText);
  *Paths = Array;
  *Count = Used;
  return EFI_SUCCESS;
}

// Also takes an entry that is only half built: entries come from zeroed memory, so a field not yet
// set is NULL and is skipped. The entry must be off the list, or never have been on it, because
// its link goes with it.
VOID FreeMapEntry(SHELL_MAP_ENTRY *Entry) {
  if (Entry->DevicePath != NULL) {
    FreePoolBuffer(Entry->DevicePath);
  }
  if (Entry->MapName != NULL) {
    FreePoolBuffer(Entry->MapName);
  }
  if (Entry->CurrentDirectoryPath != NULL) {
    FreePoolBuffer(Entry->CurrentDirectoryPath);
  }
  if (Entry->DevicePathText != NULL) {
    FreePoolBuffer(Entry->DevicePathText);
  }
  FreePoolBuffer(Entry);
}

EFI_STATUS SetVolatile(CONST CHAR16 *Name, CONST CHAR16 *Value) {
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gShellProtocol->SetEnv(Name, Value, TRUE);
}

// Names the file systems of Paths (sorted) that have no map name yet through SetMap.
EFI_STATUS NameNewFileSystems(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count, EFI_DEVICE_PATH_PROTOCOL **Table) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // The lookup takes the address of the pointer and may move it along the path, so it gets a
    // copy. Paths[Index] has to keep pointing at the start for SetMap below.
    EFI_DEVICE_PATH_PROTOCOL *Probe = Paths[Index];
    if (gShellProtocol->GetMapFromDevicePath(&Probe) != NULL) {
      continue;
    }
    // A number is drawn only for a file system without a map, so a refresh leaves existing names
    // alone and goes on counting: with FS0: and FS1: handed out, the next new one is FS2:.
    CHAR16 *Name = ShellCommandNewMapName(MappingTypeFs);
    if (Name == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = gShellProtocol->SetMap(Paths[Index], Name);
    FreePoolBuffer(Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CHAR16 *Consistent = ShellCommandConsistMapName(Paths[Index], Table);
    if (Consistent != NULL) {
      Status = gShellProtocol->SetMap(Paths[Index], Consistent);
      FreePoolBuffer(Consistent);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// Unlinks each entry before freeing it, as the next round reads the list head again.
// gShellCurrentMap is not touched, so a caller that goes on must reset it itself. A head whose
// forward link is NULL has not been set up and is left alone.
VOID CommandLibFreeMaps(VOID) {
  if (gShellMapList.ForwardLink == NULL) {
    return;
  }
  while (!IsListEmpty(&gShellMapList)) {
    SHELL_MAP_ENTRY *Entry = SHELL_MAP_ENTRY_FROM_LINK(GetFirstNode(&gShellMapList));
    RemoveListEntry(&Entry->Link);
    FreeMapEntry(Entry);
  }
}

CHAR16 *EFIAPI ShellCommandNewMapName(SHELL_MAPPING_TYPE Type) {
  if (Type >= MappingTypeMax) {
    return NULL;
  }
  UINTN Size = FixedPcdGet8(PcdShellMapNameLength) * sizeof(CHAR16);
  CHAR16 *Name = (CHAR16 *)AllocateZeroedPool(Size);
  if (Name == NULL) {
    return NULL;
  }
  if (Type == MappingTypeFs) {
    // The counter goes up when a name is made, not when it is used: a name whose map then fails
    // leaves a gap in the numbers. The caller frees the name.
    PrintToUnicodeBuffer(Name, Size, u"FS%d:", mFsMaxCount++);
  } else {
    PrintToUnicodeBuffer(Name, Size, u"BLK%d:", mBlkMaxCount++);
  }
  return Name;
}

// Copies both the name and the device path, so callers may free theirs afterwards. The entry is
// linked before "path" is extended: an error from that second half, such as EFI_UNSUPPORTED
// without a shell protocol, still leaves the map in place. Whether the name is already on the list
// is not checked.
EFI_STATUS EFIAPI ShellCommandAddMap(CONST CHAR16 *Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                                     BOOLEAN Path) {
  if (Name == NULL || DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_MAP_ENTRY *Entry = (SHELL_MAP_ENTRY *)AllocateZeroedPool(sizeof(SHELL_MAP_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = SHELL_MAP_ENTRY_SIGNATURE;
  Entry->MapName = (CHAR16 *)AllocateCopyPool(StrSize(Name), Name);
  Entry->DevicePath = DuplicateDevicePath(DevicePath);
  if (Entry->MapName == NULL || Entry->DevicePath == NULL) {
    FreeMapEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Flags = Flags;
  InsertAtListTail(&gShellMapList, &Entry->Link);
  if (!Path) {
    return EFI_SUCCESS;
  }

  // "path" gets Name\efi\tools\;Name\efi\boot\;Name\ after what it held.
  CONST CHAR16 *Old = (gShellProtocol != NULL) ? gShellProtocol->GetEnv(u"path") : NULL;
  CHAR16 *NewPath = NULL;
  UINTN Size = 0;
  // Eight slots are the most that can be used: two for the old text and its separator, or one for
  // the default, and six for the new entries.
  CONST CHAR16 *Parts[8];
  UINTN Count = 0;
  if (Old != NULL && Old[0] != 0) {
    Parts[Count++] = Old;
    Parts[Count++] = u";";
  } else if (QOR_RELEASE_OLDER) {
    Parts[Count++] = u".\\;";
  }
  CONST CHAR16 *Entries[] = {Name, u"\\efi\\tools\\;", Name, u"\\efi\\boot\\;", Name, u"\\"};
  for (CONST CHAR16 *Entry : Entries) {
    Parts[Count++] = Entry;
  }
  // A failed append frees the text: nothing half-built reaches "path".
  for (UINTN Index = 0; Index < Count; Index++) {
    if (ShellStrAppendGrow(&NewPath, &Size, Parts[Index], 0) == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_STATUS Status = SetVolatile(u"path", NewPath);
  FreePoolBuffer(NewPath);
  return Status;
}

EFI_STATUS EFIAPI ShellCommandCreateInitialMaps(VOID) {
  mFsMaxCount = 0;
  mBlkMaxCount = 0;
  SetVolatile(u"path", u"");
  CommandLibFreeMaps();
  BOOLEAN HadCurrent = (gShellCurrentMap != NULL);
  gShellCurrentMap = NULL;  // the entry it pointed at is gone

  EFI_DEVICE_PATH_PROTOCOL **Paths = NULL;
  UINTN FsCount = 0;
  EFI_STATUS Status = SortedDevicePaths(&gEfiSimpleFileSystemProtocolGuid, &Paths, &FsCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FsCount != 0) {
    // A failing "path" update does not stop the naming; only a lack of memory does.
    EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
    // The status is not kept: a Table left NULL just means that the file systems get their FS
    // names and no consistent ones.
    ShellCommandConsistMapInit(&Table);
    for (UINTN Index = 0; Index < FsCount && Status != EFI_OUT_OF_RESOURCES; Index++) {
      CHAR16 *Name = ShellCommandNewMapName(MappingTypeFs);
      if (Name == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // The paths are sorted, so the numbers follow the text of the device paths and not the order
      // in which the firmware lists its handles. TRUE adds this name to "path"; the consistent
      // name for the same file system goes in with FALSE, so its folders are not listed twice.
      Status = ShellCommandAddMap(Name, Paths[Index], 0, TRUE);
      FreePoolBuffer(Name);
      CHAR16 *Consistent = (Table != NULL) ? ShellCommandConsistMapName(Paths[Index], Table) : NULL;
      if (Consistent != NULL && Status != EFI_OUT_OF_RESOURCES) {
        Status = ShellCommandAddMap(Consistent, Paths[Index], 0, FALSE);
      }
      if (Consistent != NULL) {
        FreePoolBuffer(Consistent);
      }
    }
    ShellCommandConsistMapUninit(Table);
  }
  if (Paths != NULL) {
    FreePoolBuffer(Paths);
    Paths = NULL;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }

  // The current map is found again through "cwd". (The older release did not look it up again
  // and kept pointing at the freed entry; it now looks it up too, but a "cwd" without a map name
  // leaves it unset there instead of failing.)
  if (HadCurrent) {
    CONST CHAR16 *Cwd = (gShellProtocol != NULL) ? gShellProtocol->GetEnv(u"cwd") : NULL;
    // Cut on a copy, because the text belongs to the shell: fs0:\dir becomes fs0:, with the colon
    // kept as map names have it. If no map has that name any more, the current map stays NULL and
    // that is no error.
    CHAR16 *Copy = (Cwd != NULL) ? (CHAR16 *)AllocateCopyPool(StrSize(Cwd), Cwd) : NULL;
    CHAR16 *Colon = (Copy != NULL) ? StrStr(Copy, u":") : NULL;
    if (Colon != NULL) {
      Colon[1] = 0;
      gShellCurrentMap = ShellCommandFindMap(Copy);
    }
    if (Copy != NULL) {
      FreePoolBuffer(Copy);
    }
    if (Colon == NULL && !QOR_RELEASE_OLDER) {
      return EFI_UNSUPPORTED;
    }
  }

  UINTN BlkCount = 0;
  Status = SortedDevicePaths(&gEfiBlockIoProtocolGuid, &Paths, &BlkCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (BlkCount == 0) {
    return (FsCount == 0) ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < BlkCount && !EFI_ERROR(Status); Index++) {
    CHAR16 *Name = ShellCommandNewMapName(MappingTypeBlk);
    if (Name == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = ShellCommandAddMap(Name, Paths[Index], 0, FALSE);
    FreePoolBuffer(Name);
  }
  FreePoolBuffer(Paths);
  return Status;
}

EFI_STATUS EFIAPI ShellCommandRefreshMaps(VOID) {
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL **Paths = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = SortedDevicePaths(&gEfiSimpleFileSystemProtocolGuid, &Paths, &Count);
  if (EFI_ERROR(Status) || Count == 0) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
  Status = ShellCommandConsistMapInit(&Table);
  if (!EFI_ERROR(Status)) {
    Status = NameNewFileSystems(Paths, Count, Table);
    ShellCommandConsistMapUninit(Table);
  }
  FreePoolBuffer(Paths);
  return Status;
}

SHELL_MAP_ENTRY *EFIAPI ShellCommandFindMap(CONST CHAR16 *Name) {
  if (Name == NULL || gShellMapList.ForwardLink == NULL) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsHeadNode(&gShellMapList, Link);
       Link = GetNextNode(&gShellMapList, Link)) {
    SHELL_MAP_ENTRY *Entry = SHELL_MAP_ENTRY_FROM_LINK(Link);
    // The first match in list order wins. Entries are added at the tail, so of two equal names the
    // older one is found.
    if (CommandLibCollate(Name, Entry->MapName) == 0) {
      return Entry;
    }
  }
  return NULL;
}
