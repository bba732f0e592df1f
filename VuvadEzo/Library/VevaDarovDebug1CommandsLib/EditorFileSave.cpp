// The editors' file saves: the new contents are written beside the file and take its place only
// once they are complete.
#include "Debug1Commands.h"
#include "EditorBars.h"

#include <Guid/FileInfo.h>

namespace {

// Saves an editor's file in two stages: the writer callback fills a sibling file, which then takes
// over the real name. The target is first checked to be neither a directory nor read-only and to
// open for writing. After the write and a flush the old file is deleted, and only then is the open
// sibling renamed, so the name is free by that time. An error before the rename deletes the
// sibling.
CONST CHAR16 *BaseNameOf(CONST CHAR16 *Path) {
  CONST CHAR16 *Base = Path;
  for (CONST CHAR16 *At = Path; *At != 0; At++) {
    if (*At == u'\\' || *At == u':') {
      Base = At + 1;
    }
  }
  return Base;
}

// Gives the open File the name Base in its directory.
EFI_STATUS RenameOpenFile(SHELL_FILE_HANDLE File, CONST CHAR16 *Base) {
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(File);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // The name is counted in bytes with its terminator, so "a.txt" adds 12 to the fixed part.
  UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Base);
  EFI_FILE_INFO *Renamed = static_cast<EFI_FILE_INFO *>(AllocateZeroedPool(Size));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Renamed != NULL) {
    // Only the fixed part is copied, which keeps the size, times and attributes as they are; the
    // new name is the one change.
    CopyMem(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = Size;
    CopyMem(Renamed->FileName, Base, StrSize(Base));
    Status = ShellFileHandleSetInfo(File, Renamed);
    FreePoolBuffer(Renamed);
  }
  FreePoolBuffer(Info);
  return Status;
}

}  // namespace

EFI_STATUS EditorReplaceFile(CONST CHAR16 *Name, EDITOR_FILE_WRITER Write, VOID *Context) {
  SHELL_FILE_HANDLE File = NULL;
  BOOLEAN Exists = !EFI_ERROR(ShellFileOpenByName(Name, &File, EFI_FILE_MODE_READ, 0)) && File != NULL;
  if (Exists) {
    EFI_FILE_INFO *Info = ShellFileHandleGetInfo(File);
    BOOLEAN Directory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    BOOLEAN Replaceable = Info != NULL && (Info->Attribute & EFI_FILE_READ_ONLY) == 0;
    if (Info != NULL) {
      FreePoolBuffer(Info);
    }
    ShellFileHandleClose(&File);
    if (Directory) {
      StatusBarSetText(u"Directory Can Not Be Saved");
      return EFI_LOAD_ERROR;
    }
    // Opening for writing is only a probe, made before anything is created or deleted.
    if (!Replaceable || EFI_ERROR(ShellFileOpenByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      StatusBarSetText(u"Write File Failed");
      return EFI_LOAD_ERROR;
    }
    ShellFileHandleClose(&File);
  }
  // Four characters for ".new" and one for the terminator.
  UINTN NewNameCount = StrLen(Name) + 5;
  CHAR16 *NewName = static_cast<CHAR16 *>(AllocateZeroedPool(NewNameCount * sizeof(CHAR16)));
  if (NewName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  StrCopyS(NewName, NewNameCount, Name);
  StrAppendS(NewName, NewNameCount, u".new");
  // A leftover from an earlier save would be opened with its old contents, and a shorter text
  // would keep its tail. The result is ignored because usually no such file exists.
  ShellFileDeleteByName(NewName);
  SHELL_FILE_HANDLE New = NULL;
  EFI_STATUS Status =
      ShellFileOpenByName(NewName, &New, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  FreePoolBuffer(NewName);
  if (EFI_ERROR(Status) || New == NULL) {
    StatusBarSetText(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  // The writer must leave the handle open: the flush, the delete and the rename below still use
  // it.
  Status = Write(Context, New);
  if (!EFI_ERROR(Status)) {
    Status = ShellFileHandleFlush(New);
  }
  // Complete: the old file goes, and the new one takes its name.
  if (!EFI_ERROR(Status) && Exists) {
    Status = ShellFileDeleteByName(Name);
  }
  if (EFI_ERROR(Status)) {
    // This also closes the handle.
    ShellFileHandleDelete(&New);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
    StatusBarSetText(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  Status = RenameOpenFile(New, BaseNameOf(Name));
  ShellFileHandleClose(&New);
  if (EFI_ERROR(Status)) {
    // The old file is gone; the new contents stay in "<Name>.new".
    StatusBarSetText(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}
