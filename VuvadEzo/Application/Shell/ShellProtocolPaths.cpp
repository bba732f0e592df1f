// Shell paths, device paths and mappings: a shell path is a map name with its ':' followed by a
// '\'-separated path; a path without a map name is relative to the current directory of the
// current mapping. The mapping table itself is the command library's.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

using namespace shellprotocol;

namespace {

// Translates between shell paths and device paths, with gShellMapList as the shared table and
// gShellCurrentMap as the chosen entry. A path without ':' is completed from "cwd"; its mapping
// then leads to a volume handle, on which the rest becomes a file path. The opposite direction
// finds a mapping that leads to the same handle and appends the file names. EfiShellSetCurDir and
// EfiShellSetMap change the table, the former also rewriting "cwd" for the current mapping. A NULL
// ForwardLink means the list head was never initialised, which counts as empty.
BOOLEAN MapListEmpty() { return gShellMapList.ForwardLink == NULL || IsListEmpty(&gShellMapList); }

// The handle carrying Protocol at the start of DevicePath; NULL when none.
EFI_HANDLE LocateDevice(EFI_GUID *Protocol, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                        EFI_DEVICE_PATH_PROTOCOL **Remaining = NULL) {
  // LocateDevicePath moves Walker past the part that the found handle covers. For a file on a
  // volume the handle is the volume's and Remaining becomes the first file node. On failure
  // Remaining is not written.
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = NULL;
  if (DevicePath == NULL || EFI_ERROR(gBS->LocateDevicePath(Protocol, &Walker, &Handle))) {
    return NULL;
  }
  if (Remaining != NULL) {
    *Remaining = Walker;
  }
  return Handle;
}

BOOLEAN IsFilePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP;
}

// The entry has to be unlinked first, since its link goes with it.
VOID FreeMapEntry(SHELL_MAP_ENTRY *Entry) {
  FreeIfSet(Entry->DevicePath);
  FreeIfSet(Entry->MapName);
  FreeIfSet(Entry->CurrentDirectoryPath);
  FreeIfSet(Entry->DevicePathText);
  FreePoolBuffer(Entry);
}

// The full text form of a map entry's device path, made on the first look and kept with the
// entry: the mapping lookups of every file open compare it.
CONST CHAR16 *EntryPathText(SHELL_MAP_ENTRY *Entry) {
  // A failed conversion leaves the field NULL, so the next look tries again.
  if (Entry->DevicePathText == NULL) {
    Entry->DevicePathText = DevicePathToText(Entry->DevicePath, FALSE, FALSE);
  }
  return Entry->DevicePathText;
}

// Whether Path holds the Size bytes of Wanted (a whole device path, end node included).
BOOLEAN SamePathBytes(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST EFI_DEVICE_PATH_PROTOCOL *Wanted, UINTN Size) {
  // Sizes are compared first, so CompareMem does not read beyond the end of a shorter path.
  return Path != NULL && GetDevicePathSize(Path) == Size && CompareMem(Path, Wanted, Size) == 0;
}

// Sets "cwd" from the current mapping.
EFI_STATUS UpdateCwd() {
  // Needs a current mapping. "fs0:" with directory "\efi" gives "fs0:\efi"; without a directory it
  // gives just "fs0:".
  CHAR16 *Cwd = JoinText(gShellCurrentMap->MapName, gShellCurrentMap->CurrentDirectoryPath);
  if (Cwd == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellEnvSetInternal(u"cwd", Cwd, TRUE);
  FreePoolBuffer(Cwd);
  return Status;
}

}  // namespace

CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(CONST CHAR16 *Mapping) {
  if (Mapping == NULL || Mapping[0] == u'\0') {
    return NULL;
  }
  UINTN Length = StrLen(Mapping);
  SHELL_MAP_ENTRY *Entry;
  if (Mapping[Length - 1] == u':') {
    Entry = ShellCommandFindMap(Mapping);
  } else {
    // A name given without its colon is completed before the lookup, so "fs0" and "fs0:" find the
    // same entry.
    CHAR16 *Name = JoinText(Mapping, u":");
    if (Name == NULL) {
      return NULL;
    }
    Entry = ShellCommandFindMap(Name);
    FreePoolBuffer(Name);
  }
  // This points into the map entry and is no copy: it lasts until EfiShellSetMap removes or
  // replaces that mapping.
  return Entry != NULL ? Entry->DevicePath : NULL;
}

// Works in two passes over the table: the first looks for a kept text to compare with, the second
// collects the name of every mapping that matches. *DevicePath moves only when names are returned;
// running out of memory while joining gives NULL, not a partial list.
CHAR16 *shellprotocol::MapNamesCopy(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == NULL || *DevicePath == NULL || MapListEmpty()) {
    return NULL;
  }
  // The full text form: the display-only form drops fields (an ATA node's channel and drive)
  // that tell two devices apart. The text is a function of the path's bytes: when a mapping
  // holds the very same bytes, its kept text is the wanted one and that mapping matches without
  // a comparison (every file open asks this for its volume, which a mapping usually names).
  UINTN WantedSize = GetDevicePathSize(*DevicePath);
  CONST CHAR16 *Wanted = NULL;
  CHAR16 *Made = NULL;
  for (LIST_LINK *Node = GetFirstNode(&gShellMapList); !IsHeadNode(&gShellMapList, Node);
       Node = GetNextNode(&gShellMapList, Node)) {
    SHELL_MAP_ENTRY *Entry = SHELL_MAP_ENTRY_FROM_LINK(Node);
    if (SamePathBytes(Entry->DevicePath, *DevicePath, WantedSize)) {
      Wanted = EntryPathText(Entry);
      break;
    }
  }
  // Reached without a byte-equal mapping, or when that mapping's text could not be made. Wanted
  // may thus be borrowed from an entry or owned here, and Made records the owned case so that only
  // that text is freed.
  if (Wanted == NULL) {
    Made = DevicePathToText(*DevicePath, FALSE, FALSE);
    Wanted = Made;
  }
  if (Wanted == NULL) {
    return NULL;
  }
  CHAR16 *Names = NULL;
  for (LIST_LINK *Node = GetFirstNode(&gShellMapList); !IsHeadNode(&gShellMapList, Node);
       Node = GetNextNode(&gShellMapList, Node)) {
    SHELL_MAP_ENTRY *Entry = SHELL_MAP_ENTRY_FROM_LINK(Node);
    // Byte-equal paths skip the text comparison; others still match when their texts agree apart
    // from case.
    if (!SamePathBytes(Entry->DevicePath, *DevicePath, WantedSize)) {
      CONST CHAR16 *Text = EntryPathText(Entry);
      if (Text == NULL || !NamesEqual(Text, Wanted)) {
        continue;
      }
    }
    // Names holding "fs0:" and an entry "hd0a:" give "fs0:;" first and then "fs0:;hd0a:". The
    // first name is copied without a separator.
    CHAR16 *Joined = Names == NULL ? CopyText(Entry->MapName) : JoinText(Names, u";");
    if (Names != NULL && Joined != NULL) {
      CHAR16 *WithName = JoinText(Joined, Entry->MapName);
      FreePoolBuffer(Joined);
      Joined = WithName;
    }
    FreeIfSet(Names);
    Names = Joined;
    if (Names == NULL) {
      break;
    }
  }
  FreeIfSet(Made);
  if (Names != NULL) {
    // The names stand for the whole path, so the caller's pointer goes to its end node.
    EFI_DEVICE_PATH_PROTOCOL *End = *DevicePath;
    while (!IsDevicePathEnd(End)) {
      End = NextDevicePathNode(End);
    }
    *DevicePath = End;
  }
  return Names;
}

CONST CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  return static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(MapNamesCopy(DevicePath)));
}

CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  EFI_HANDLE Device = LocateDevice(&gEfiSimpleFileSystemProtocolGuid, Path, &Remaining);
  if (Device == NULL || MapListEmpty()) {
    return NULL;
  }
  SHELL_MAP_ENTRY *Map = NULL;
  for (LIST_LINK *Node = GetFirstNode(&gShellMapList); !IsHeadNode(&gShellMapList, Node);
       Node = GetNextNode(&gShellMapList, Node)) {
    SHELL_MAP_ENTRY *Entry = SHELL_MAP_ENTRY_FROM_LINK(Node);
    // Mappings are compared by the volume handle they lead to, so the device path in the table
    // need not equal the start of Path. The first such entry in list order supplies the name.
    if (LocateDevice(&gEfiSimpleFileSystemProtocolGuid, Entry->DevicePath) == Device) {
      Map = Entry;
      break;
    }
  }
  if (Map == NULL) {
    return NULL;
  }
  CHAR16 *Text = CopyText(Map->MapName);
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; Text != NULL && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    // Past the volume, anything but a file node has no form as a shell path, so the whole
    // conversion is given up.
    if (!IsFilePathNode(Node)) {
      FreePoolBuffer(Text);
      return NULL;
    }
    // The node's name, bounded by the node's own length.
    UINTN NameChars = (DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    CHAR16 *Name = CopyText(reinterpret_cast<CONST FILEPATH_DEVICE_PATH *>(Node)->PathName, NameChars);
    if (Name == NULL) {
      FreePoolBuffer(Text);
      return NULL;
    }
    UINTN Length = StrLen(Text);
    // "fs0:" and "EFI" need a separator and become "fs0:\EFI"; a following "\boot.efi" brings its
    // own and gives "fs0:\EFI\boot.efi".
    BOOLEAN NeedSeparator = (Length == 0 || Text[Length - 1] != u'\\') && Name[0] != u'\\';
    // The branch without a separator copies as well, so Joined is separate from Text and both can
    // be freed in the same way.
    CHAR16 *Joined = NeedSeparator ? JoinText(Text, u"\\") : CopyText(Text);
    FreePoolBuffer(Text);
    Text = Joined != NULL ? JoinText(Joined, Name) : NULL;
    FreeIfSet(Joined);
    FreePoolBuffer(Name);
  }
  return Text;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(CONST CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  CONST CHAR16 *Colon = StrStr(Path, u":");
  // A path without a mapping is made full from "cwd" and then resolved by a second call, which
  // takes the part below.
  if (Colon == NULL) {
    CHAR16 *Cwd = CurrentDirectoryCopy();
    if (Cwd == NULL) {
      return NULL;
    }
    CHAR16 *Full;
    if (Path[0] == u'\\') {
      CONST CHAR16 *CwdColon = StrStr(Cwd, u":");
      // A leading '\' starts at the volume's root, so only the mapping is taken from "cwd". With
      // "fs0:\dir" the colon is at index 3, so 3 + 1 = 4 characters give "fs0:", and "\a.txt"
      // becomes "fs0:a.txt".
      CHAR16 *MapName = CopyText(Cwd, CwdColon != NULL ? static_cast<UINTN>(CwdColon - Cwd) + 1 : (UINTN)-1);
      Full = MapName != NULL ? JoinText(MapName, Path + 1) : NULL;
      FreeIfSet(MapName);
    } else {
      CHAR16 *WithSeparator = JoinText(Cwd, u"\\");
      Full = WithSeparator != NULL ? JoinText(WithSeparator, Path) : NULL;
      FreeIfSet(WithSeparator);
    }
    FreePoolBuffer(Cwd);
    // Without a colon in Full the call below would enter this branch again and never end.
    if (Full == NULL || StrStr(Full, u":") == NULL) {
      FreeIfSet(Full);
      return NULL;
    }
    EFI_DEVICE_PATH_PROTOCOL *Result = EfiShellGetDevicePathFromFilePath(Full);
    FreePoolBuffer(Full);
    return Result;
  }

  CHAR16 *MapName = CopyText(Path, static_cast<UINTN>(Colon - Path) + 1);
  if (MapName == NULL) {
    return NULL;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *MapPath = EfiShellGetDevicePathFromMap(MapName);
  FreePoolBuffer(MapName);
  if (MapPath == NULL) {
    return NULL;
  }
  EFI_HANDLE Device = LocateDevice(&gEfiSimpleFileSystemProtocolGuid, MapPath);
  // A mapping may stand for a block device without a file system, which EfiShellSetMap accepts;
  // such a mapping has no file paths.
  if (Device == NULL) {
    return NULL;
  }
  CONST CHAR16 *Rest = Colon + 1;
  // A mapping alone, such as "fs0:", stands for the root directory of its volume.
  return BuildFileDevicePath(Device, Rest[0] != u'\0' ? Rest : u"\\");
}

CHAR16 *shellprotocol::CurrentDirectoryCopy() { return MapListEmpty() ? NULL : EnvValueCopy(u"cwd", NULL); }

CONST CHAR16 *EFIAPI EfiShellGetCurDir(CONST CHAR16 *FileSystemMapping) {
  if (MapListEmpty()) {
    return NULL;
  }
  if (FileSystemMapping == NULL) {
    return EfiShellGetEnv(u"cwd");
  }
  SHELL_MAP_ENTRY *Entry = ShellCommandFindMap(FileSystemMapping);
  if (Entry == NULL) {
    return NULL;
  }
  // The joined text is new, so it goes to the returned buffers and the caller does not free it.
  return static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(JoinText(Entry->MapName, Entry->CurrentDirectoryPath)));
}

// With FileSystem NULL, Dir may name a mapping, which then becomes the current one. With
// FileSystem given, that mapping's directory changes, the current mapping stays, and a Dir with
// its own ':' is refused.
EFI_STATUS EFIAPI EfiShellSetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir) {
  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (MapListEmpty()) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Text = CopyText(Dir);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Works on a copy because the dots are resolved in place and Dir is the caller's constant text.
  PathCleanUpDots(Text);
  CHAR16 *Colon = StrStr(Text, u":");
  SHELL_MAP_ENTRY *Map = NULL;
  CHAR16 *NewDirectory = NULL;
  EFI_STATUS Status = EFI_SUCCESS;

  if (FileSystem == NULL) {
    CONST CHAR16 *Rest = Text;
    if (Colon != NULL) {
      CHAR16 Saved = Colon[1];
      // Cuts the text just after the colon for the lookup, so "fs1:\efi" reads as "fs1:" for a
      // moment; the saved character is put back before the rest is used.
      Colon[1] = u'\0';
      Map = ShellCommandFindMap(Text);
      Colon[1] = Saved;
      if (Map == NULL) {
        FreePoolBuffer(Text);
        return EFI_NOT_FOUND;
      }
      gShellCurrentMap = Map;
      Rest = Colon + 1;
    } else {
      Map = gShellCurrentMap;
      if (Map == NULL) {
        FreePoolBuffer(Text);
        return EFI_NOT_FOUND;
      }
    }
    // "fs0:" alone keeps that mapping's directory; anything else replaces it.
    if (Colon == NULL || Rest[0] != u'\0') {
      NewDirectory = CopyText(Rest);
      Status = NewDirectory == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
      if (!EFI_ERROR(Status)) {
        // Code that appends to "cwd" adds its own '\', so directories are kept without a trailing
        // one. The root "\" becomes an empty text, and "cwd" is then just "fs0:".
        StripTrailingBackslash(NewDirectory);
        // The old directory is freed only once its replacement exists, so a failed copy leaves the
        // entry usable.
        FreeIfSet(Map->CurrentDirectoryPath);
        Map->CurrentDirectoryPath = NewDirectory;
      }
    }
  } else {
    Map = Colon == NULL ? ShellCommandFindMap(FileSystem) : NULL;
    if (Map == NULL) {
      FreePoolBuffer(Text);
      return EFI_INVALID_PARAMETER;
    }
    // The kept directory starts with '\' whether or not Dir did: "efi\boot\" is stored as
    // "\efi\boot".
    NewDirectory = Text[0] == u'\\' ? CopyText(Text) : JoinText(u"\\", Text);
    Status = NewDirectory == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    if (!EFI_ERROR(Status)) {
      StripTrailingBackslash(NewDirectory);
      FreeIfSet(Map->CurrentDirectoryPath);
      Map->CurrentDirectoryPath = NewDirectory;
    }
  }
  FreePoolBuffer(Text);
  // "cwd" describes the current mapping alone, so changing the directory of another one leaves it
  // as it was.
  if (!EFI_ERROR(Status) && Map == gShellCurrentMap) {
    Status = UpdateCwd();
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellSetMap(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Mapping) {
  if (Mapping == NULL || Mapping[0] == u'\0' || Mapping[StrLen(Mapping) - 1] != u':') {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the old entry is removed, so a path that leads to neither a file system nor a
  // block device leaves the existing mapping in place.
  if (DevicePath != NULL && LocateDevice(&gEfiSimpleFileSystemProtocolGuid, DevicePath) == NULL &&
      LocateDevice(&gEfiBlockIoProtocolGuid, DevicePath) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN WasCurrent = FALSE;
  SHELL_MAP_ENTRY *Old = MapListEmpty() ? NULL : ShellCommandFindMap(Mapping);
  if (Old != NULL) {
    // The current mapping must not point at a freed entry.
    WasCurrent = Old == gShellCurrentMap;
    if (WasCurrent) {
      gShellCurrentMap = NULL;
    }
    RemoveListEntry(&Old->Link);
    FreeMapEntry(Old);
  }
  // A NULL device path means deletion, which succeeds only if the mapping existed. Old is already
  // freed here, so its pointer may be tested but not followed.
  if (DevicePath == NULL) {
    return Old != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ShellCommandAddMap(Mapping, DevicePath, 0, FALSE);
  // Replacing the current mapping gives it a new entry, which has to be looked up to make it
  // current again. If adding fails, there is no current mapping.
  if (!EFI_ERROR(Status) && WasCurrent) {
    gShellCurrentMap = ShellCommandFindMap(Mapping);
  }
  return Status;
}
