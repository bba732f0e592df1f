// vol: shows a volume's label, size and free space, and sets (-n) or deletes (-d) its label.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mVolParams[] = {{u"-d", ParamFlag}, {u"-n", ParamValue}, {nullptr, ParamFlag}};

// Counted in characters without the terminator; the handler checks it before the volume is opened.
constexpr UINTN kMaximumLabelLength = 11;
// The last character is a space, so a label of two words is refused.
constexpr CHAR16 mForbiddenLabelCharacters[] = u"%^*+=[]|:;\"<>?/ ";

// Looks at characters only, not at length. An empty label passes, since the outer loop never runs.
BOOLEAN IsValidLabel(CONST CHAR16 *Label) {
  for (; *Label != u'\0'; Label++) {
    for (CONST CHAR16 *Bad = mForbiddenLabelCharacters; *Bad != u'\0'; Bad++) {
      if (*Label == *Bad) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

// Writes the label (empty: deleted) into the volume information and back to the volume.
SHELL_STATUS WriteLabel(SHELL_FILE_HANDLE Root, CONST CHAR16 *RootName, EFI_FILE_SYSTEM_INFO **Info,
                        CONST CHAR16 *Label) {
  // The fixed part of the record plus the label in bytes, terminator included: "DATA" adds 10
  // bytes, an empty label 2.
  UINTN NeededSize = SIZE_OF_EFI_FILE_SYSTEM_INFO + StrSize(Label);
  if (NeededSize > (*Info)->Size) {
    // The buffer holds the old record and one zero character more.
    EFI_FILE_SYSTEM_INFO *Bigger = static_cast<EFI_FILE_SYSTEM_INFO *>(
        ReallocatePoolBuffer(static_cast<UINTN>((*Info)->Size) + sizeof(CHAR16), NeededSize, *Info));
    // The old buffer is still in *Info when the reallocation fails, and the caller frees it. On
    // success *Info has to be replaced, because the record may have moved.
    if (Bigger == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_OUT_MEM, gLevel2HiiHandle, u"vol");
      return SHELL_OUT_OF_RESOURCES;
    }
    *Info = Bigger;
  }
  // An empty label copies just the terminator. Size is then set for shorter labels as well, so
  // that the record and the length given to SetInfo agree.
  CopyMem((*Info)->VolumeLabel, Label, StrSize(Label));
  (*Info)->Size = NeededSize;
  EFI_FILE_PROTOCOL *File = ShellHandleToFileProtocol(Root);
  EFI_STATUS Status = File->SetInfo(File, &gEfiFileSystemInfoGuid, NeededSize, *Info);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_FILE, gLevel2HiiHandle, u"vol", RootName, Status);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// A bad label is refused before the volume is opened. After that, showing and changing share one
// path: read the information, write the label if asked, read again and print.
SHELL_STATUS ShowOrSetVolume(CONST CHAR16 *RootName, BOOLEAN Delete, CONST CHAR16 *NewLabel) {
  if (NewLabel != nullptr && !IsValidLabel(NewLabel)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"vol", NewLabel);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Change = Delete || NewLabel != nullptr;
  SHELL_FILE_HANDLE Root = nullptr;
  // Write access is requested only for a change, so a read-only volume can still be shown.
  EFI_STATUS Opened = gShellProtocol->OpenFileByName(RootName, &Root,
                                                     Change ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ);
  if (EFI_ERROR(Opened)) {
    // The cause matters here: a read-only volume refuses the label, it is not missing.
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_FILE, gLevel2HiiHandle, u"vol", RootName, Opened);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  EFI_FILE_SYSTEM_INFO *Info = Level2GetVolumeInfo(Root);
  if (Info == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_AD, gLevel2HiiHandle, u"vol", RootName);
    Status = SHELL_ACCESS_DENIED;
  } else if (Change) {
    Status = WriteLabel(Root, RootName, &Info, Delete ? u"" : NewLabel);
  }
  // The information is fetched afresh, so what gets printed is what the volume reports after the
  // write and not the record built here.
  if (Status == SHELL_SUCCESS) {
    Level2Free(Info);
    Info = Level2GetVolumeInfo(Root);
    if (Info == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_AD, gLevel2HiiHandle, u"vol", RootName);
      Status = SHELL_ACCESS_DENIED;
    }
  }
  gShellProtocol->CloseFile(Root);
  if (Status == SHELL_SUCCESS) {
    // Column 0 of the current row starts the text at the left edge. BlockSize is widened because a
    // variable argument must have the size the format expects.
    ShellPrintHiiFmt(0, Level2CursorRow(), nullptr, STR_VOL_VOLINFO, gLevel2HiiHandle, Info->VolumeLabel,
                     Info->ReadOnly ? u"r" : u"rw", Info->VolumeSize, Info->FreeSpace,
                     static_cast<UINTN>(Info->BlockSize));
  }
  // Info is null here if either read failed; otherwise it is the latest buffer, including one that
  // WriteLabel moved.
  Level2Free(Info);
  return Status;
}

// The root of the volume of Path: its text before the first ':' and the first '\', then ":\".
CHAR16 *VolumeRoot(CONST CHAR16 *Path) {
  // "fs0:\dir", "fs0:" and "fs0" all give "fs0:\", so a volume may be named with or without its
  // colon and a path below it is ignored. The caller frees the result; null means an allocation
  // failed.
  UINTN Length = 0;
  while (Path[Length] != u'\0' && Path[Length] != u':' && Path[Length] != u'\\') {
    Length++;
  }
  CHAR16 *Name = Level2CopyN(Path, Length);
  CHAR16 *Root = Name != nullptr ? Level2Join(Name, u":\\") : nullptr;
  Level2Free(Name);
  return Root;
}

}  // namespace

SHELL_STATUS EFIAPI VolCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"vol", mVolParams, &Package, &Status)) {
    return Status;
  }
  CONST CHAR16 *Volume = ShellParamGetRaw(Package, 1);
  BOOLEAN Delete = ShellParamGetFlag(Package, u"-d");
  // The flag and its value are fetched separately, so that -n without a label can be told from no
  // -n at all.
  BOOLEAN Name = ShellParamGetFlag(Package, u"-n");
  CONST CHAR16 *NewLabel = ShellParamGetValue(Package, u"-n");
  // The first failing test decides the message, and each branch falls through to the single
  // ShellParamFree. The second test also fills in Volume from the current directory, so the
  // branches after it can rely on a non-null path.
  if (ShellParamGetRaw(Package, 2) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"vol");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Volume == nullptr && (Volume = gShellProtocol->GetCurDir(nullptr)) == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_CWD, gLevel2HiiHandle, u"vol");
    Status = SHELL_NOT_FOUND;
  } else if (Delete && Name) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_CONFLICT, gLevel2HiiHandle, u"vol", u"-d", u"-n");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Name && NewLabel == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_VALUE, gLevel2HiiHandle, u"vol", u"-n");
    Status = SHELL_INVALID_PARAMETER;
  } else if (NewLabel != nullptr && StrLen(NewLabel) > kMaximumLabelLength) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PROBLEM_VAL, gLevel2HiiHandle, u"vol", NewLabel, u"-n");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    // The current directory is a full path such as "FS0:\t"; only its volume is kept.
    CHAR16 *Root = VolumeRoot(Volume);
    Status = Root != nullptr ? ShowOrSetVolume(Root, Delete, NewLabel) : SHELL_OUT_OF_RESOURCES;
    Level2Free(Root);
  }
  ShellParamFree(Package);
  return Status;
}
