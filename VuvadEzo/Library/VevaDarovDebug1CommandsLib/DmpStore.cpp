// dmpstore: shows, deletes or saves to a file every UEFI variable that matches a name pattern
// and a GUID, or sets the variables of such a file again.
//
// The store is walked without recursion: the names are collected first and handled last to
// first (saved files hold the variables in reverse order of enumeration). A file to load is
// checked whole, record by record, before any variable is set; a file saved over an existing
// one is written beside it and replaces it only when it is complete.
#include "Debug1Commands.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Load is handled by DmpstoreLoadFile; the other three share DmpstoreWalkVariables, which tells
// them apart for each variable.
enum DMPSTORE_OPERATION { DmpstoreDisplay, DmpstoreDelete, DmpstoreSave, DmpstoreLoad };

// The options that take a value are -l, -s and -guid; the pattern is the one positional argument.
// The entry with the NULL name ends the table.
CONST SHELL_PARAM_CHECK mDmpstoreParamList[] = {
    {u"-d", ParamFlag},   {u"-l", ParamValue},   {u"-s", ParamValue},
    {u"-all", ParamFlag}, {u"-guid", ParamValue},
#if !QOR_RELEASE_OLDER
    {u"-sfo", ParamFlag},
#endif
    {NULL, ParamFlag}};

// The name and GUID of one variable found in the store.
struct DMPSTORE_NAME {
  // Allocated for this entry and released by DmpstoreFreeNames.
  CHAR16 *Name;
  EFI_GUID Guid;
};

// The GUID must be equal, the name only has to fit the pattern. A NULL filter or pattern accepts
// everything, so with both NULL each variable matches. A pattern needs the collation protocol for
// its wildcards; without that protocol no name matches it.
BOOLEAN DmpstoreMatches(CONST CHAR16 *Name, CONST EFI_GUID *Guid, CONST CHAR16 *NamePattern,
                        CONST EFI_GUID *GuidFilter) {
  if (GuidFilter != NULL && !CompareGuid(Guid, GuidFilter)) {
    return FALSE;
  }
  return NamePattern == NULL || (gShellCollation != NULL &&
                                 gShellCollation->MetaiMatch(gShellCollation, const_cast<CHAR16 *>(Name),
                                                             const_cast<CHAR16 *>(NamePattern)));
}

// "NV+RT+BS" and the like; allocated.
CHAR16 *DmpstoreAttributeText(UINT32 Attributes) {
  // Each part is added with a leading '+', and the copy returned starts one character later.
  // Attributes 7 build "+NV+RT+BS" and return "NV+RT+BS". With all parts present the text has 18
  // characters, well within the array.
  CHAR16 Text[64] = {};
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) StrAppendS(Text, ARRAY_SIZE(Text), u"+NV");
  // Runtime access is shown together with boot service access, so the BS bit is tested alone only
  // when RT is clear.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+BS");
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) StrAppendS(Text, ARRAY_SIZE(Text), u"+HR");
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) StrAppendS(Text, ARRAY_SIZE(Text), u"+AW");
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) StrAppendS(Text, ARRAY_SIZE(Text), u"+AT");
  if (Text[0] == L'\0') {
    StrCopyS(Text, ARRAY_SIZE(Text), u"+Invalid");
  }
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text + 1), Text + 1));
}

// If the text could not be allocated, the line is still printed with an empty attribute column, so
// the variable does not vanish from the listing.
VOID DmpstorePrintVariableLine(UINT32 Attributes, CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN DataSize) {
  CHAR16 *Attribute = DmpstoreAttributeText(Attributes);
  ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_HEADER_LINE, gDebug1HiiHandle, Attribute != NULL ? Attribute : u"",
                   Guid, Name, DataSize);
  if (Attribute != NULL) {
    FreePoolBuffer(Attribute);
  }
}

// Reads the variable into an allocated buffer.
EFI_STATUS DmpstoreRead(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID **Data) {
  *Size = 0;
  *Data = NULL;
  // The first call passes size 0 and no buffer, only to learn the size; the second fetches the
  // data. If the second fails, the buffer stays in Data, so the caller must free a non-NULL Data
  // whatever the status.
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    *Data = AllocateZeroedPool(*Size);
    Status = *Data == NULL ? EFI_OUT_OF_RESOURCES
                           : gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes,
                                              Size, *Data);
  }
  return Status;
}

// Names may be NULL when Count is 0, as after an enumeration that found nothing.
VOID DmpstoreFreeNames(DMPSTORE_NAME *Names, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePoolBuffer(Names[Index].Name);
  }
  if (Names != NULL) {
    FreePoolBuffer(Names);
  }
}

// Every name and GUID of the store, in enumeration order.
SHELL_STATUS DmpstoreCollectNames(DMPSTORE_NAME **Names, UINTN *Count) {
  *Names = NULL;
  *Count = 0;
  // Capacity counts the entries allocated, Count those in use. The array grows when they meet: 0
  // to 64, then 128, then 256.
  UINTN Capacity = 0;
  // In bytes, not characters: room for 127 characters and the terminator. Longer names make the
  // buffer grow below.
  UINTN NameSize = 256;
  // The zeroed buffer matters: an empty name is what tells GetNextVariableName to start at the
  // first variable.
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedPool(NameSize));
  EFI_GUID Guid = {};
  if (Name == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (;;) {
    // When the user breaks off or an error occurs, the names gathered so far stay with the caller,
    // who has to free them whatever the result.
    if (ShellGetExecutionBreak()) {
      Result = SHELL_ABORTED;
      break;
    }
    UINTN Size = NameSize;
    // Name and Guid are input as well as output: they carry the previous variable, from which the
    // firmware finds the next. Nothing may change them between calls. Size is set anew each time
    // because the call overwrites it.
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Growing keeps the old content, so the previous name is still there when the call is
      // repeated and the enumeration continues from the same place.
      CHAR16 *Grown = static_cast<CHAR16 *>(ReallocatePoolBuffer(NameSize, Size, Name));
      if (Grown == NULL) {
        Result = SHELL_DEVICE_ERROR;
        break;
      }
      Name = Grown;
      NameSize = Size;
      Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    }
    // The normal end of the enumeration, not a failure.
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    if (EFI_ERROR(Status)) {
      Result = SHELL_DEVICE_ERROR;
      break;
    }
    if (*Count == Capacity) {
      UINTN NewCapacity = Capacity == 0 ? 64 : Capacity * 2;
      DMPSTORE_NAME *Grown = static_cast<DMPSTORE_NAME *>(
          ReallocatePoolBuffer(Capacity * sizeof(DMPSTORE_NAME), NewCapacity * sizeof(DMPSTORE_NAME), *Names));
      if (Grown == NULL) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      *Names = Grown;
      Capacity = NewCapacity;
    }
    // The enumeration reuses Name for the next variable, so each entry needs its own copy.
    CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
    if (Copy == NULL) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    (*Names)[*Count].Name = Copy;
    (*Names)[*Count].Guid = Guid;
    (*Count)++;
  }
  FreePoolBuffer(Name);
  return Result;
}

// Only device errors and security violations keep their kind; any other failure, a lack of memory
// included, is given as SHELL_NOT_READY.
SHELL_STATUS DmpstoreStatusToShell(EFI_STATUS Status) {
  if (Status == EFI_DEVICE_ERROR) return SHELL_DEVICE_ERROR;
  if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  return SHELL_NOT_READY;
}

// Collecting the names first keeps deletion apart from enumeration: GetNextVariableName continues
// from the previous variable, which must therefore still exist. File is used only when saving.
// Found becomes TRUE at the first match, even if handling it then fails, so that DmpstoreProcess
// does not report that nothing matched.
SHELL_STATUS DmpstoreWalkVariables(CONST CHAR16 *NamePattern, CONST EFI_GUID *Guid, DMPSTORE_OPERATION Operation,
                                   SHELL_FILE_HANDLE File, BOOLEAN *Found, BOOLEAN Sfo) {
  DMPSTORE_NAME *Names = NULL;
  UINTN Count = 0;
  SHELL_STATUS Result = DmpstoreCollectNames(&Names, &Count);
  // Handled last to first; the result is that of the first variable (in enumeration order)
  // whose handling failed, else that of the enumeration.
  for (UINTN Index = Count; Index > 0 && Result != SHELL_ABORTED; Index--) {
    CONST DMPSTORE_NAME &Entry = Names[Index - 1];
    if (ShellGetExecutionBreak()) {
      Result = SHELL_ABORTED;
      break;
    }
    if (!DmpstoreMatches(Entry.Name, &Entry.Guid, NamePattern, Guid)) {
      continue;
    }
    *Found = TRUE;
    UINT32 Attributes = 0;
    UINTN DataSize = 0;
    VOID *Data = NULL;
    // The read also comes before a deletion, because it supplies the attributes that are passed to
    // SetVariable.
    EFI_STATUS Status = DmpstoreRead(Entry.Name, &Entry.Guid, &Attributes, &DataSize, &Data);
    if (Operation == DmpstoreDelete) {
      // A data size of zero is the UEFI way to delete a variable.
      EFI_STATUS Deleted = gRT->SetVariable(Entry.Name, const_cast<EFI_GUID *>(&Entry.Guid), Attributes, 0, NULL);
      if (!Sfo) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_DELETE_LINE, gDebug1HiiHandle, &Entry.Guid, Entry.Name, Deleted);
      } else if (!EFI_ERROR(Deleted)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_VAR_SFO_DELETED, gDebug1HiiHandle, Entry.Name, &Entry.Guid);
      }
    } else if (!EFI_ERROR(Status)) {
      if (Sfo && Operation == DmpstoreDisplay) {
        // Two digits for each byte and one terminator: 3 bytes of data need 7 characters, or 14
        // bytes of memory.
        CHAR16 *Hex = static_cast<CHAR16 *>(AllocateZeroedPool((DataSize * 2 + 1) * sizeof(CHAR16)));
        if (Hex == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
        } else {
          ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_VAR_SFO_DATA, gDebug1HiiHandle, Entry.Name, &Entry.Guid,
                           Attributes, DataSize, DmpstoreHexText(DataSize * 2 + 1, Hex, DataSize,
                                                                 static_cast<CONST UINT8 *>(Data)));
          FreePoolBuffer(Hex);
        }
      } else {
        // Saving prints the same line as displaying; the two differ only in where the data goes,
        // to the screen or into a record of the file.
        DmpstorePrintVariableLine(Attributes, &Entry.Guid, Entry.Name, DataSize);
        if (Operation == DmpstoreDisplay) {
          ShellHexDump(2, 0, DataSize, Data);
        } else {
          Status = DmpstoreAppendRecord(File, Entry.Name, &Entry.Guid, Attributes, (UINT32)DataSize, Data);
        }
      }
    }
    // Freed regardless of the status, since DmpstoreRead can leave a buffer behind on an error.
    if (Data != NULL) {
      FreePoolBuffer(Data);
    }
    // A later pass overwrites an earlier failure. As the walk runs backwards, the value left is
    // that of the failed variable nearest the start of the enumeration.
    if (EFI_ERROR(Status) && Operation != DmpstoreDelete) {
      Result = DmpstoreStatusToShell(Status);
    }
  }
  DmpstoreFreeNames(Names, Count);
  return Result;
}

// Runs the operation, then turns "nothing matched" into a message and SHELL_NOT_FOUND.
// DmpstoreSaveToFile depends on that result, which it takes as a complete but empty save.
SHELL_STATUS DmpstoreProcess(CONST CHAR16 *NamePattern, CONST EFI_GUID *Guid, DMPSTORE_OPERATION Operation,
                             SHELL_FILE_HANDLE File, BOOLEAN Sfo) {
  if (Sfo) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_SFO_HEADER, gDebug1HiiHandle, u"dmpstore");
  }
  BOOLEAN Found = FALSE;
  SHELL_STATUS Result = Operation == DmpstoreLoad
                            ? DmpstoreLoadFile(File, NamePattern, Guid, &Found)
                            : DmpstoreWalkVariables(NamePattern, Guid, Operation, File, &Found, Sfo);
  // Once something matched, the result stands as it is, failures included.
  if (Found) {
    return Result;
  }
  if (Result == SHELL_OUT_OF_RESOURCES) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"dmpstore");
    return Result;
  }
  // These results mean the search did not get to its end, so saying that no variable was found
  // would be misleading.
  if (Result == SHELL_VOLUME_CORRUPTED || Result == SHELL_ABORTED || Result == SHELL_DEVICE_ERROR) {
    return Result;
  }
  // The order of the tests matters. Pattern and GUID together get one message in both output
  // modes, so the branches below deal with at most one of the two being set.
  if (NamePattern != NULL && Guid != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_GN, gDebug1HiiHandle, u"dmpstore", Guid, NamePattern);
  } else if (Sfo && NamePattern != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_VAR_SFO_NAME, gDebug1HiiHandle, NamePattern);
  } else if (Sfo && Guid != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_VAR_SFO_GUID, gDebug1HiiHandle, Guid);
  } else if (Sfo) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_VAR_SFO_NONE, gDebug1HiiHandle);
  } else if (NamePattern != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_N, gDebug1HiiHandle, u"dmpstore", NamePattern);
  } else if (Guid != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_G, gDebug1HiiHandle, u"dmpstore", Guid);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND, gDebug1HiiHandle, u"dmpstore");
  }
  return SHELL_NOT_FOUND;
}

// The last element of a file path ("fs0:\dir\dump.bin" -> "dump.bin").
CONST CHAR16 *DmpstoreBaseName(CONST CHAR16 *Path) {
  CONST CHAR16 *Base = Path;
  for (CONST CHAR16 *At = Path; *At != L'\0'; At++) {
    // The colon counts as a separator too, so "fs0:dump.bin" gives "dump.bin". A path that ends in
    // a separator gives an empty string.
    if (*At == L'\\' || *At == L':') {
      Base = At + 1;
    }
  }
  return Base;
}

// Saves into FileName: the records go to "<FileName>.new" beside it, which then takes the place
// of the old file; a save that fails leaves the old file as it was.
SHELL_STATUS DmpstoreSaveToFile(CONST CHAR16 *FileName, CONST CHAR16 *NamePattern, CONST EFI_GUID *Guid, BOOLEAN Sfo) {
  SHELL_FILE_HANDLE Old = NULL;
  BOOLEAN Exists = FALSE;
  // Opened for reading only to learn whether the name exists and is a directory. The handle is
  // closed again before anything else happens, as the file is to be deleted later.
  if (!EFI_ERROR(ShellFileOpenByName(FileName, &Old, EFI_FILE_MODE_READ, 0))) {
    Exists = TRUE;
    EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Old);
    BOOLEAN Directory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    ShellFileHandleClose(&Old);
    if (Info == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_OPEN_FAIL, gDebug1HiiHandle, u"dmpstore", FileName);
      return SHELL_INVALID_PARAMETER;
    }
    FreePoolBuffer(Info);
    if (Directory) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_IS_DIRECTORY, gDebug1HiiHandle, u"dmpstore", FileName);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // StrSize already counts the terminator, so only the four characters of ".new" are added. For
  // "dump.bin" that is 18 + 8 = 26 bytes, or 13 characters, which "dump.bin.new" fills exactly.
  // The string functions below take their limit in characters, hence the division.
  UINTN NewNameSize = StrSize(FileName) + 4 * sizeof(CHAR16);
  CHAR16 *NewName = static_cast<CHAR16 *>(AllocateZeroedPool(NewNameSize));
  if (NewName == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"dmpstore");
    return SHELL_OUT_OF_RESOURCES;
  }
  StrCopyS(NewName, NewNameSize / sizeof(CHAR16), FileName);
  StrAppendS(NewName, NewNameSize / sizeof(CHAR16), u".new");
  // Opening with the create mode would reuse a file left by an earlier save, and its old tail
  // could follow the new records. The status is ignored because usually there is nothing to
  // delete.
  ShellFileDeleteByName(NewName);
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellFileOpenByName(NewName, &File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                    0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_OPEN_FAIL, gDebug1HiiHandle, u"dmpstore", FileName);
    FreePoolBuffer(NewName);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_SAVE, gDebug1HiiHandle, FileName);
  SHELL_STATUS Result = DmpstoreProcess(NamePattern, Guid, DmpstoreSave, File, Sfo);
  // SHELL_NOT_FOUND counts as complete: no variable matched, and a file without records is a valid
  // save. It stays the result of the command all the same.
  BOOLEAN Complete = Result == SHELL_SUCCESS || Result == SHELL_NOT_FOUND;
  // Flushed before the old file is touched, so a write error that shows up only now still leaves
  // the old file in place.
  if (Complete && EFI_ERROR(ShellFileHandleFlush(File))) {
    Complete = FALSE;
    Result = SHELL_DEVICE_ERROR;
  }
  if (!Complete) {
    // Deleting through the handle also closes it, so no separate close follows on this path.
    ShellFileHandleDelete(&File);
    FreePoolBuffer(NewName);
    return Result;
  }
  // Complete: the old file goes, and the new one takes its name.
  if (Exists && EFI_ERROR(ShellFileDeleteByName(FileName))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_DELETE_FAIL, gDebug1HiiHandle, u"dmpstore", FileName);
    ShellFileHandleDelete(&File);
    FreePoolBuffer(NewName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(File);
  CONST CHAR16 *Base = DmpstoreBaseName(FileName);
  // EFI_FILE_INFO ends in a name of variable length, so a new block is allocated to fit the new
  // name. Its Size field must count both parts: for "dump.bin" the fixed part plus 18 bytes.
  EFI_FILE_INFO *Renamed =
      Info == NULL ? NULL : static_cast<EFI_FILE_INFO *>(AllocateZeroedPool(SIZE_OF_EFI_FILE_INFO + StrSize(Base)));
  // Stands if the information could not be read or the block not allocated, so both cases end in
  // the error branch below.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Renamed != NULL) {
    CopyMem(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = SIZE_OF_EFI_FILE_INFO + StrSize(Base);
    // Only the last path element is written, which keeps the file in the directory where it was
    // created.
    CopyMem(Renamed->FileName, Base, StrSize(Base));
    // Setting the information with a different file name is how UEFI renames an open file.
    Status = ShellFileHandleSetInfo(File, Renamed);
    FreePoolBuffer(Renamed);
  }
  if (Info != NULL) {
    FreePoolBuffer(Info);
  }
  ShellFileHandleClose(&File);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_OPEN_FAIL, gDebug1HiiHandle, u"dmpstore", FileName);
    Result = SHELL_DEVICE_ERROR;
  }
  FreePoolBuffer(NewName);
  return Result;
}

// The file is only read, and the handle belongs to this function: each path after the open closes
// it. DmpstoreProcess merely borrows it.
SHELL_STATUS DmpstoreLoadFromFile(CONST CHAR16 *FileName, CONST CHAR16 *NamePattern, CONST EFI_GUID *Guid,
                                  BOOLEAN Sfo) {
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_OPEN_FAIL, gDebug1HiiHandle, u"dmpstore", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(File);
  if (Info == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_OPEN_FAIL, gDebug1HiiHandle, u"dmpstore", FileName);
    ShellFileHandleClose(&File);
    return SHELL_DEVICE_ERROR;
  }
  // A directory can be opened like a file, so the attribute has to be checked. It is copied out
  // before Info is freed.
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  FreePoolBuffer(Info);
  if (Directory) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FILE_IS_DIRECTORY, gDebug1HiiHandle, u"dmpstore", FileName);
    ShellFileHandleClose(&File);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_LOAD, gDebug1HiiHandle, FileName);
  SHELL_STATUS Result = DmpstoreProcess(NamePattern, Guid, DmpstoreLoad, File, Sfo);
  ShellFileHandleClose(&File);
  return Result;
}

SHELL_STATUS DmpstoreConflict(CONST CHAR16 *First, CONST CHAR16 *Second) {
  ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_FLAG_CONFLICT, gDebug1HiiHandle, u"dmpstore", First, Second);
  return SHELL_INVALID_PARAMETER;
}

// All conflicts between options are settled before any file is opened or variable touched.
// Afterwards at most one of save, load and delete is set, and none of them means display.
SHELL_STATUS DmpstoreRun(CONST LIST_LINK *Package) {
  if (Debug1ArgumentCount(Package) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"dmpstore");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Save = ShellParamGetFlag(Package, u"-s");
  BOOLEAN Load = ShellParamGetFlag(Package, u"-l");
  BOOLEAN Delete = ShellParamGetFlag(Package, u"-d");
  BOOLEAN Sfo = FALSE;
#if !QOR_RELEASE_OLDER
  Sfo = ShellParamGetFlag(Package, u"-sfo");
#endif
  if (ShellParamGetFlag(Package, u"-all") && ShellParamGetFlag(Package, u"-guid")) {
    return DmpstoreConflict(u"-all", u"-guid");
  }
  if (Save && Load) {
    return DmpstoreConflict(u"-l", u"-s");
  }
  if ((Save || Load) && Delete) {
    return DmpstoreConflict(u"-l or -s", u"-d");
  }
  if ((Save || Load) && Sfo) {
    return DmpstoreConflict(u"-l or -s", u"-sfo");
  }
  // Without -all or -guid only the variables of the global UEFI GUID are considered. Guid points
  // at this local copy, which a typed GUID overwrites, so it must live until the operation
  // returns.
  EFI_GUID GuidValue = gEfiGlobalVariableGuid;
  CONST EFI_GUID *Guid = &GuidValue;
  // A NULL filter makes DmpstoreMatches accept every GUID. The conflict test above ensures that
  // -guid is not given as well.
  if (ShellParamGetFlag(Package, u"-all")) {
    Guid = NULL;
  } else if (CONST CHAR16 *GuidText = ShellParamGetValue(Package, u"-guid")) {
    if (!Debug1ParseGuid(GuidText, &GuidValue)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"dmpstore", GuidText);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Position 0 is the command name, which Debug1ArgumentCount leaves out of its count, so the
  // pattern is at 1.
  CONST CHAR16 *NamePattern = ShellParamGetRaw(Package, 1);
  if (Save || Load) {
    CONST CHAR16 *FileName = ShellParamGetValue(Package, Save ? u"-s" : u"-l");
    // The option was given, but no file name came with it.
    if (FileName == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, u"dmpstore", Save ? u"-s" : u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    return Save ? DmpstoreSaveToFile(FileName, NamePattern, Guid, Sfo)
                : DmpstoreLoadFromFile(FileName, NamePattern, Guid, Sfo);
  }
  return DmpstoreProcess(NamePattern, Guid, Delete ? DmpstoreDelete : DmpstoreDisplay, NULL, Sfo);
}

}  // namespace

// Each record holds the name size, data size, name, GUID, attributes, data and a CRC, with 32
// bytes besides name and data. A 10-byte name and 3 bytes of data make 45 bytes: name at 8, GUID
// at 18, attributes at 34, data at 38, CRC at 41. Entries must be an initialised list; on any
// failure it is emptied again, so the caller gets all records or none.
SHELL_STATUS DmpstoreReadRecords(DMPSTORE_SOURCE *Source, LIST_LINK *Entries) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINT64 Position = 0;
  // Position only keeps count; the source moves forward by itself with each read.
  while (Position < Source->Size) {
    UINT32 Sizes[2] = {};
    UINTN Read = sizeof(Sizes);
    if (EFI_ERROR(Source->Read(Source->Context, &Read, Sizes)) || Read != sizeof(Sizes)) {
      Result = SHELL_VOLUME_CORRUPTED;
      break;
    }
    // The record must fit in the rest of the file and hold a whole name before any memory is
    // spent on it.
    UINT64 RecordSize = (UINT64)Sizes[0] + Sizes[1] + 32;
    // Both sizes come from the file and are widened to 64 bits before they are added, so the sum
    // cannot wrap. The subtraction cannot go below zero, because the loop runs only while Position
    // is less than Size. A name needs at least its terminator and a whole number of characters; a
    // data size of zero is accepted.
    if (RecordSize > Source->Size - Position || Sizes[0] < sizeof(CHAR16) || (Sizes[0] % sizeof(CHAR16)) != 0) {
      Result = SHELL_VOLUME_CORRUPTED;
      break;
    }
    UINT8 *Record = static_cast<UINT8 *>(AllocateZeroedPool((UINTN)RecordSize));
    if (Record == NULL) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    // The sizes have already been read, but the CRC covers them too, so they are put back in front
    // of the rest.
    CopyMem(Record, Sizes, sizeof(Sizes));
    Read = (UINTN)RecordSize - sizeof(Sizes);
    UINT32 Crc = 0;
    // The order counts: the CRC is computed only over a record that was read completely, and it
    // leaves out its own last 4 bytes. The final test requires the name to end in a zero
    // character, since it is used as a string from here on. The CRC is read unaligned because data
    // of odd length puts it at an odd address.
    if (EFI_ERROR(Source->Read(Source->Context, &Read, Record + sizeof(Sizes))) ||
        Read != RecordSize - sizeof(Sizes) || EFI_ERROR(gBS->CalculateCrc32(Record, (UINTN)RecordSize - 4, &Crc)) ||
        Crc != ReadUnaligned32(reinterpret_cast<UINT32 *>(Record + RecordSize - 4)) ||
        ReadUnaligned16(reinterpret_cast<UINT16 *>(Record + 8 + Sizes[0] - sizeof(CHAR16))) != 0) {
      FreePoolBuffer(Record);
      Result = SHELL_VOLUME_CORRUPTED;
      break;
    }
    // Structure, name and data share one allocation, the name right behind the structure and the
    // data behind the name. A single free releases all three.
    DMPSTORE_VARIABLE *Entry =
        static_cast<DMPSTORE_VARIABLE *>(AllocateZeroedPool(sizeof(DMPSTORE_VARIABLE) + Sizes[0] + Sizes[1] + 64));
    if (Entry == NULL) {
      FreePoolBuffer(Record);
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    Entry->Signature = DMPSTORE_VARIABLE_SIGNATURE;
    Entry->Name = reinterpret_cast<CHAR16 *>(Entry + 1);
    CopyMem(Entry->Name, Record + 8, Sizes[0]);
    CopyMem(&Entry->Guid, Record + 8 + Sizes[0], sizeof(EFI_GUID));
    Entry->Attributes = ReadUnaligned32(reinterpret_cast<UINT32 *>(Record + 24 + Sizes[0]));
    Entry->DataSize = Sizes[1];
    Entry->Data = reinterpret_cast<UINT8 *>(Entry->Name) + Sizes[0];
    CopyMem(Entry->Data, Record + 28 + Sizes[0], Sizes[1]);
    InsertAtListTail(Entries, &Entry->Link);
    FreePoolBuffer(Record);
    Position += RecordSize;
  }
  if (Result == SHELL_SUCCESS && Position != Source->Size) {
    Result = SHELL_VOLUME_CORRUPTED;
  }
  // Drops the records that were read correctly before the bad one, so that a damaged file is never
  // loaded in part.
  if (Result != SHELL_SUCCESS) {
    DmpstoreFreeRecords(Entries);
  }
  return Result;
}

// Each link is taken off the list before its memory goes, since the link lies inside the entry. CR
// gets from the link back to the start of the allocation. The list is left empty and can be used
// again.
VOID DmpstoreFreeRecords(LIST_LINK *Entries) {
  while (!IsListEmpty(Entries)) {
    LIST_LINK *Link = GetFirstNode(Entries);
    RemoveListEntry(Link);
    FreePoolBuffer(CR(Link, DMPSTORE_VARIABLE, Link, DMPSTORE_VARIABLE_SIGNATURE));
  }
}

namespace {

// Adapts a shell file to the read callback of DMPSTORE_SOURCE, so that DmpstoreReadRecords needs
// to know nothing about files.
EFI_STATUS EFIAPI DmpstoreReadFile(VOID *Context, UINTN *Size, VOID *Buffer) {
  return ShellFileHandleRead(static_cast<SHELL_FILE_HANDLE>(Context), Size, Buffer);
}

}  // namespace

// Reads the entire file into memory before the first SetVariable, so a bad record near the end
// means that no variable is changed. The filters select among the stored records just as they do
// among live variables.
SHELL_STATUS DmpstoreLoadFile(SHELL_FILE_HANDLE File, CONST CHAR16 *NamePattern, CONST EFI_GUID *Guid,
                              BOOLEAN *Found) {
  DMPSTORE_SOURCE Source = {File, DmpstoreReadFile, 0};
  if (EFI_ERROR(ShellFileHandleGetSize(File, &Source.Size))) {
    return SHELL_DEVICE_ERROR;
  }
  LIST_LINK Entries;
  InitListHead(&Entries);
  SHELL_STATUS Result = DmpstoreReadRecords(&Source, &Entries);
  if (Result != SHELL_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_LOAD_BAD_FILE, gDebug1HiiHandle, u"dmpstore");
    return Result;
  }
  for (LIST_LINK *Link = GetFirstNode(&Entries); !IsHeadNode(&Entries, Link); Link = GetNextNode(&Entries, Link)) {
    DMPSTORE_VARIABLE *Entry = CR(Link, DMPSTORE_VARIABLE, Link, DMPSTORE_VARIABLE_SIGNATURE);
    if (!DmpstoreMatches(Entry->Name, &Entry->Guid, NamePattern, Guid)) {
      continue;
    }
    DmpstorePrintVariableLine(Entry->Attributes, &Entry->Guid, Entry->Name, Entry->DataSize);
    *Found = TRUE;
    // Variables are set in the order of the file. A refused one is reported with its status, and
    // the loop goes on to the next.
    EFI_STATUS Status = gRT->SetVariable(Entry->Name, &Entry->Guid, Entry->Attributes, Entry->DataSize, Entry->Data);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DMPSTORE_LOAD_GEN_FAIL, gDebug1HiiHandle, u"dmpstore", Entry->Name, Status);
    }
  }
  DmpstoreFreeRecords(&Entries);
  return SHELL_SUCCESS;
}

// HexStringSize is in characters and must be at least 1 for the terminator. Returning Buffer lets
// the caller use the call directly as a print argument.
CHAR16 *DmpstoreHexText(UINTN HexStringSize, CHAR16 *Buffer, UINTN DataSize, CONST UINT8 *Data) {
  static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  UINTN Index = 0;
  // Stops while there is still room for the terminator: a size of 7 takes three bytes and ends at
  // index 6, while a size of 6 takes only two and ends at index 4.
  for (; Index < DataSize && Index * 2 + 2 < HexStringSize; Index++) {
    Buffer[Index * 2] = kDigits[Data[Index] >> 4];
    Buffer[Index * 2 + 1] = kDigits[Data[Index] & 0xF];
  }
  Buffer[Index * 2] = L'\0';
  return Buffer;
}

// Builds the record in the layout that DmpstoreReadRecords takes apart, so the offsets in both
// must change together. It is assembled in memory first, because the CRC covers everything before
// it, and then goes out in one write.
EFI_STATUS DmpstoreAppendRecord(SHELL_FILE_HANDLE File, CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 Attributes,
                                UINT32 DataSize, CONST VOID *Data) {
  UINT32 NameSize = (UINT32)StrSize(Name);
  UINTN RecordSize = (UINTN)NameSize + DataSize + 32;
  UINT8 *Record = static_cast<UINT8 *>(AllocateZeroedPool(RecordSize));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  WriteUnaligned32(reinterpret_cast<UINT32 *>(Record), NameSize);
  WriteUnaligned32(reinterpret_cast<UINT32 *>(Record + 4), DataSize);
  CopyMem(Record + 8, Name, NameSize);
  CopyMem(Record + 8 + NameSize, Guid, sizeof(EFI_GUID));
  WriteUnaligned32(reinterpret_cast<UINT32 *>(Record + 24 + NameSize), Attributes);
  CopyMem(Record + 28 + NameSize, Data, DataSize);
  UINT32 Crc = 0;
  gBS->CalculateCrc32(Record, RecordSize - 4, &Crc);
  WriteUnaligned32(reinterpret_cast<UINT32 *>(Record + RecordSize - 4), Crc);
  UINTN Written = RecordSize;
  EFI_STATUS Status = ShellFileHandleWrite(File, &Written, Record);
  FreePoolBuffer(Record);
  // A short write would leave a partial record, which a later load would reject along with the
  // whole file, so it counts as an error.
  if (!EFI_ERROR(Status) && Written != RecordSize) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

// Passes TRUE for SkipBinding, so unlike dmem it does not run the two library initialisations
// before the parse. Package is freed here, after DmpstoreRun, because the pattern and file name
// are taken from it.
SHELL_STATUS EFIAPI DmpstoreCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mDmpstoreParamList, u"dmpstore", TRUE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  ShellStatus = DmpstoreRun(Package);
  ShellParamFree(Package);
  return ShellStatus;
}
