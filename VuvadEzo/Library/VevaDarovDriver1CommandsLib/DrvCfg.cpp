// drvcfg: driver configuration through the driver-configuration protocols (listing, defaults,
// validation, the set-options dialogue and the action the driver asks for), and HII package lists
// between the HII database and a file.
#include "Driver1Commands.h"

#include <Library/SortLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

namespace {

// The accepted switches decide the mode: -o and -i exist just in this table, -c and -v just in
// kDriverTable, and -s, -l and -f in both. A switch missing from this table makes the first parse
// fail and sends the command to the second one. The NULL row ends each table.
constexpr SHELL_PARAM_CHECK kFileTable[] = {{u"-s", ParamFlag},  {u"-l", ParamValue}, {u"-f", ParamValue},
                                            {u"-o", ParamValue}, {u"-i", ParamValue}, {NULL, ParamKindMax}};
constexpr SHELL_PARAM_CHECK kDriverTable[] = {{u"-c", ParamFlag},  {u"-s", ParamFlag}, {u"-v", ParamFlag},
                                              {u"-l", ParamValue}, {u"-f", ParamValue}, {NULL, ParamKindMax}};

// These are the smallest lengths a list and a package can declare, 20 and 4 bytes. The package
// walk relies on them both as bounds and as a guarantee that it moves forward.
constexpr UINTN kListHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeader = sizeof(EFI_HII_PACKAGE_HEADER);

VOID FreeIf(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

// Copies the bytes instead of casting the pointer, because package lists in a file may start at
// any offset and the address need not be aligned for a UINT32.
UINT32 ReadU32(CONST UINT8 *Bytes) {
  UINT32 Value;
  CopyMem(&Value, Bytes, sizeof(Value));
  return Value;
}

}  // namespace

// Walks package lists back to back: each at least its header with PackageLength inside the
// data, each package at least 4 bytes inside its list, each device-path package's path valid
// inside the package. Visit (when not NULL) sees every device-path package's path and its list;
// a FALSE from it ends the walk. FALSE when the data are malformed (nothing visited then, since
// the walk checks everything first).
BOOLEAN DrvcfgWalkPackageLists(CONST UINT8 *Data, UINTN Size, BOOLEAN (*Visit)(VOID *, CONST UINT8 *List,
                                                                              EFI_DEVICE_PATH_PROTOCOL *Path),
                               VOID *Context) {
  // The first pass checks and the second visits. A fault in the last list is therefore found
  // before the visitor has acted on the first, which matters for an import that updates the
  // database as it goes. With Size 0 neither pass runs a step and the result is TRUE, so callers
  // that need content must test for it.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    for (UINTN ListAt = 0; ListAt < Size;) {
      // Limits are written as what is left, Size - ListAt, and not as a sum. ListAt is below Size
      // here, so the subtraction can't wrap, while an addition with a length taken from the data
      // could.
      if (Size - ListAt < kListHeader) {
        return FALSE;
      }
      // The list header is a GUID followed by the total length, so the length lies at offset 16.
      // It counts the header too: a list of 20 bytes has no packages, and the inner loop is
      // skipped.
      UINT32 ListLength = ReadU32(Data + ListAt + sizeof(EFI_GUID));
      if (ListLength < kListHeader || ListLength > Size - ListAt) {
        return FALSE;
      }
      for (UINTN At = kListHeader; At < ListLength;) {
        if (ListLength - At < kPackageHeader) {
          return FALSE;
        }
        // One 32-bit word holds both fields: the low 24 bits are the length, the top 8 the type.
        // For example 0x08000018 is type 0x08 with a length of 24, which leaves 20 bytes for the
        // body after the 4-byte header.
        UINT32 Header = ReadU32(Data + ListAt + At);
        UINT32 Length = Header & 0xFFFFFF;
        UINT8 Type = UINT8(Header >> 24);
        // The lower bound also keeps the loop alive: a length of 0 would leave At where it is and
        // the walk would not end.
        if (Length < kPackageHeader || Length > ListLength - At) {
          return FALSE;
        }
        if (Type == EFI_HII_PACKAGE_DEVICE_PATH) {
          auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Data + ListAt + At + kPackageHeader));
          // Each node at least its header and inside the package, the path ended.
          if (!ConnectConsoleValueIsValid(reinterpret_cast<CONST UINT8 *>(Path), Length - kPackageHeader)) {
            return FALSE;
          }
          // Stopping early still returns TRUE, because the data were well formed. A visitor that
          // wants to report a result has to leave it in Context, as MatchPath and ImportList do.
          if (Pass == 1 && Visit != NULL && !Visit(Context, Data + ListAt, Path)) {
            return TRUE;
          }
        }
        At += Length;
        // The end package closes the list. Any bytes after it are passed over, since the next list
        // is found from ListLength and not from At.
        if (Type == EFI_HII_PACKAGE_END) {
          break;
        }
      }
      ListAt += ListLength;
    }
  }
  return TRUE;
}

namespace {

// Context for MatchPath: the path looked for goes in, and Found comes out.
struct FindByPath {
  EFI_DEVICE_PATH_PROTOCOL *Path;
  BOOLEAN Found;
};

BOOLEAN MatchPath(VOID *Context, CONST UINT8 *List, EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto *Find = static_cast<FindByPath *>(Context);
  // The comparison has the form of a sort callback, so it takes the addresses of the two path
  // pointers and returns 0 for equal paths. Returning FALSE after a match spares the walk the
  // remaining packages.
  if (CompareDevicePathsAsText(&Find->Path, &Path) == 0) {
    Find->Found = TRUE;
    return FALSE;
  }
  return TRUE;
}

// The package lists of one HII handle (NULL: all), exported into an allocated buffer.
EFI_STATUS Export(EFI_HII_DATABASE_PROTOCOL *HiiDb, EFI_HII_HANDLE Handle, UINT8 **Buffer, UINTN *Size) {
  *Buffer = NULL;
  *Size = 0;
  // The first call has no buffer and just asks for the size, so EFI_BUFFER_TOO_SMALL is the
  // expected answer. Plain success would mean there is nothing to export, and it is turned into
  // EFI_NOT_FOUND so that callers don't continue with a NULL buffer.
  EFI_STATUS Status = HiiDb->ExportPackageLists(HiiDb, Handle, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(*Size));
  if (*Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = HiiDb->ExportPackageLists(HiiDb, Handle, Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(*Buffer));
  if (EFI_ERROR(Status)) {
    // The pointer is cleared along with the free, so a caller that releases its buffer on the
    // error path does not free it twice.
    FreePoolBuffer(*Buffer);
    *Buffer = NULL;
  }
  return Status;
}

}  // namespace

// Looks for the HII handle whose package lists contain the given device path. It asks the database
// for the handles that have a device path package, exports each one's lists and walks them with
// MatchPath until one fits. *HiiHandle is written just on a match, so the caller should set it
// beforehand and test the status.
EFI_STATUS DrvcfgFindHiiHandleByPath(EFI_DEVICE_PATH_PROTOCOL *DevPath1, EFI_HII_HANDLE *HiiHandle,
                                     EFI_HII_DATABASE_PROTOCOL *HiiDb) {
  UINTN Length = 0;
  EFI_STATUS Status = HiiDb->ListPackageLists(HiiDb, EFI_HII_PACKAGE_DEVICE_PATH, NULL, &Length, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto *Handles = static_cast<EFI_HII_HANDLE *>(AllocateZeroedPool(Length));
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = HiiDb->ListPackageLists(HiiDb, EFI_HII_PACKAGE_DEVICE_PATH, NULL, &Length, Handles);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Handles);
    return Status;
  }
  FindByPath Find = {DevPath1, FALSE};
  // Length is in bytes after the second call: 24 bytes with 8-byte handles means 3 entries. The
  // Found test ends the search at the first match.
  for (UINTN Index = 0; Index < Length / sizeof(EFI_HII_HANDLE) && !Find.Found; Index++) {
    UINT8 *Lists = NULL;
    UINTN Size = 0;
    // A handle that can't be exported is passed over, so one bad entry does not hide a match
    // further on.
    if (EFI_ERROR(Export(HiiDb, Handles[Index], &Lists, &Size))) {
      continue;
    }
    // The database's own export is walked with the same bounds as a file.
    DrvcfgWalkPackageLists(Lists, Size, MatchPath, &Find);
    FreePoolBuffer(Lists);
    if (Find.Found) {
      *HiiHandle = Handles[Index];
    }
  }
  FreePoolBuffer(Handles);
  return Find.Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Maps a device handle to its HII handle through the device path. A NULL Handle is a success with
// *HiiHandle NULL, which Export takes to mean every package list; a caller that needs one
// particular list has to test for NULL as well as for an error.
EFI_STATUS DrvcfgHandleToHiiHandle(EFI_HANDLE Handle, EFI_HII_HANDLE *HiiHandle, EFI_HII_DATABASE_PROTOCOL *HiiDb) {
  if (HiiHandle == NULL || HiiDb == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = NULL;
  if (Handle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path), gImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  return DrvcfgFindHiiHandleByPath(Path, HiiHandle, HiiDb);
}

// Writes the package lists of one device, or of the whole database when Handle is NULL, to a new
// file. The file is opened first, so a name that can't be created is reported before any database
// work. Later failures set Result and fall through to the common end, where the buffer is freed
// and the file is either deleted or closed.
SHELL_STATUS DrvcfgExportConfig(EFI_HANDLE Handle, CONST CHAR16 *FileName) {
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File,
                                    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL *HiiDb = NULL;
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_HII_HANDLE HiiHandle = NULL;
  UINT8 *Lists = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, reinterpret_cast<VOID **>(&HiiDb)))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gDriver1HiiHandle, u"drvcfg", u"EfiHiiDatabaseProtocol",
                     &gEfiHiiDatabaseProtocolGuid);
    Result = SHELL_NOT_FOUND;
  } else if (EFI_ERROR(DrvcfgHandleToHiiHandle(Handle, &HiiHandle, HiiDb))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_HANDLE_NOT, gDriver1HiiHandle, u"drvcfg", UINT32(HandleToIndex(Handle)),
                     u"Device");
    Result = SHELL_DEVICE_ERROR;
  } else {
    EFI_STATUS Status = Export(HiiDb, HiiHandle, &Lists, &Size);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gDriver1HiiHandle, u"drvcfg",
                       u"HiiDatabase->ExportPackageLists", Status);
      Result = SHELL_DEVICE_ERROR;
    } else {
      // The write call changes its size argument to the number of bytes written, so Size is kept
      // aside. A short write, as on a full volume, can come back without an error and is caught by
      // the comparison.
      UINTN Written = Size;
      Status = ShellFileHandleWrite(File, &Written, Lists);
      if (EFI_ERROR(Status) || Written != Size) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_WRITE_FAIL, gDriver1HiiHandle, u"drvcfg", FileName);
        Result = SHELL_DEVICE_ERROR;
      }
    }
  }
  FreeIf(Lists);
  // A file that did not get the export does not stay behind.
  if (Result != SHELL_SUCCESS) {
    // Deleting also closes the handle, so there is no separate close on this path.
    // DrvcfgCommandHandler refuses an output name that already exists, so the file removed is the
    // one created above.
    ShellFileHandleDelete(&File);
    return Result;
  }
  ShellFileHandleClose(&File);
  ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_COMP, gDriver1HiiHandle);
  return SHELL_SUCCESS;
}

namespace {

// Context for ImportList: the database to update, and the error that stopped the walk. Status
// stays EFI_SUCCESS when lists were merely skipped.
struct ImportState {
  EFI_HII_DATABASE_PROTOCOL *HiiDb;
  EFI_STATUS Status;
};

// Applies one list from the file to the HII handle that has the same device path. A path unknown
// to this system is reported and the walk goes on, so a file from a machine with more devices can
// still be used. A failed update ends the walk, and the lists updated before it keep their new
// contents.
BOOLEAN ImportList(VOID *Context, CONST UINT8 *List, EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto *State = static_cast<ImportState *>(Context);
  EFI_HII_HANDLE HiiHandle = NULL;
  if (EFI_ERROR(DrvcfgFindHiiHandleByPath(Path, &HiiHandle, State->HiiDb))) {
    CHAR16 *Text = DevicePathToText(Path, TRUE, TRUE);
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_IN_FILE_NF, gDriver1HiiHandle, Text != NULL ? Text : u"");
    FreeIf(Text);
    return TRUE;
  }
  EFI_STATUS Status =
      State->HiiDb->UpdatePackageList(State->HiiDb, HiiHandle, reinterpret_cast<CONST EFI_HII_PACKAGE_LIST_HEADER *>(List));
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gDriver1HiiHandle, u"drvcfg",
                     u"HiiDatabase->UpdatePackageList", Status);
    State->Status = Status;
    return FALSE;
  }
  // LocateDevicePath moves the pointer it is given to the unmatched rest of the path, so it works
  // on a copy. The lookup serves just the message: a miss drops the line and not the update.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Handle = NULL;
  if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Remaining, &Handle))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_DONE_HII, gDriver1HiiHandle, UINT32(HandleToIndex(Handle)));
  }
  return TRUE;
}

}  // namespace

// Reads the whole file into memory, checks it, and then updates the database. With a Handle the
// file must be a single list, which goes to that device whatever path it contains; without one,
// each list finds its own target through ImportList.
SHELL_STATUS DrvcfgImportConfig(EFI_HANDLE Handle, CONST CHAR16 *FileName) {
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL *HiiDb = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, reinterpret_cast<VOID **>(&HiiDb)))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gDriver1HiiHandle, u"drvcfg", u"EfiHiiDatabaseProtocol",
                     &gEfiHiiDatabaseProtocolGuid);
    ShellFileHandleClose(&File);
    return SHELL_NOT_FOUND;
  }
  UINT64 FileSize = 0;
  UINT8 *Data = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ShellFileHandleGetSize(File, &FileSize);
  // A file above 4 GB is not read at all. Data then stays NULL, and the validity test below
  // reports it as unreadable.
  if (!EFI_ERROR(Status) && FileSize <= MAX_UINT32) {
    Size = UINTN(FileSize);
    // The extra byte keeps the request above zero for an empty file, which is then turned down by
    // the Size > 0 test and not by a failed allocation.
    Data = static_cast<UINT8 *>(AllocateZeroedPool(Size + 1));
    // The read sets Size to the bytes it delivered, so comparing it with FileSize afterwards
    // reveals a short read.
    Status = Data == NULL ? EFI_OUT_OF_RESOURCES : ShellFileHandleRead(File, &Size, Data);
  }
  ShellFileHandleClose(&File);
  // Every list and package is checked before anything is updated; lengths of 0 included.
  BOOLEAN Valid = !EFI_ERROR(Status) && Data != NULL && Size == FileSize && Size > 0 &&
                  DrvcfgWalkPackageLists(Data, Size, NULL, NULL) &&
                  (Handle == NULL || ReadU32(Data + sizeof(EFI_GUID)) == Size);
  // The order of the tests matters: the length at offset 16 is read after the walk has shown that
  // a full list header is there. With a Handle that length must equal the file size. A file of 600
  // bytes with one list of 600 passes, while two lists of 300 fail, since the second would have no
  // target.
  if (!Valid) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_READ_FAIL, gDriver1HiiHandle, u"drvcfg", FileName);
    FreeIf(Data);
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Handle != NULL) {
    EFI_HII_HANDLE HiiHandle = NULL;
    // The NULL test is needed besides the status, because DrvcfgHandleToHiiHandle reports success
    // with NULL when it has no handle to map.
    if (EFI_ERROR(DrvcfgHandleToHiiHandle(Handle, &HiiHandle, HiiDb)) || HiiHandle == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_HANDLE_NOT, gDriver1HiiHandle, u"drvcfg", UINT32(HandleToIndex(Handle)),
                       u"Device");
      Result = SHELL_DEVICE_ERROR;
    } else if (EFI_ERROR(Status = HiiDb->UpdatePackageList(HiiDb, HiiHandle,
                                                          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Data)))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gDriver1HiiHandle, u"drvcfg",
                       u"HiiDatabase->UpdatePackageList", Status);
      Result = SHELL_DEVICE_ERROR;
    }
  } else {
    ImportState State = {HiiDb, EFI_SUCCESS};
    // The same walk as in the check above, now with a visitor. Its return value adds nothing,
    // since the data have already passed; the outcome is in State.
    DrvcfgWalkPackageLists(Data, Size, ImportList, &State);
    if (EFI_ERROR(State.Status)) {
      Result = SHELL_DEVICE_ERROR;
    }
  }
  FreePoolBuffer(Data);
  if (Result == SHELL_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_COMP, gDriver1HiiHandle);
  }
  return Result;
}

// Carries out what a driver asked for after its options changed. Each action but None waits for
// Enter first, as it takes a device or the whole system away from the user. An unknown action
// gives EFI_INVALID_PARAMETER, which the callers report as a device error.
EFI_STATUS DrvcfgActionRequired(EFI_HANDLE DriverImageHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED ActionRequired) {
  EFI_STATUS Status;
  switch (ActionRequired) {
    case EfiDriverConfigurationActionNone:
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_NONE, gDriver1HiiHandle);
      return EFI_SUCCESS;
    case EfiDriverConfigurationActionStopController:
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_STOP, gDriver1HiiHandle);
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_ENTER_S, gDriver1HiiHandle, u"stop controller");
      ShellPromptAsk(PromptEnterToContinue, NULL, NULL);
      // Passing the driver and the child limits the disconnect to this driver and, when
      // ChildHandle is not NULL, to that one child. Other drivers on the controller keep running.
      Status = gBS->DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gDriver1HiiHandle, u"drvcfg", u"DisconnectController",
                         Status);
        return Status;
      }
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_CTRL_S, gDriver1HiiHandle, u"stopped");
      return EFI_SUCCESS;
    case EfiDriverConfigurationActionRestartController: {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_RESTART_S, gDriver1HiiHandle, u"controller");
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_ENTER_S, gDriver1HiiHandle, u"restart controller");
      ShellPromptAsk(PromptEnterToContinue, NULL, NULL);
      Status = gBS->DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gDriver1HiiHandle, u"drvcfg", u"DisconnectController",
                         Status);
        return Status;
      }
      // ConnectController expects a driver list that ends with NULL, hence two entries for one
      // driver. Naming the driver gives it the first try at the controller it has just left, and
      // TRUE connects the children below as well.
      EFI_HANDLE Drivers[2] = {DriverImageHandle, NULL};
      Status = gBS->ConnectController(ControllerHandle, Drivers, NULL, TRUE);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gDriver1HiiHandle, u"drvcfg", u"ConnectController",
                         Status);
        return Status;
      }
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_CTRL_S, gDriver1HiiHandle, u"restarted");
      return EFI_SUCCESS;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_RESTART_S, gDriver1HiiHandle, u"platform");
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_ENTER_S, gDriver1HiiHandle, u"restart platform");
      ShellPromptAsk(PromptEnterToContinue, NULL, NULL);
      // A reset that works does not come back, so the return is there for the case where it does.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

namespace {

// One call of a driver's configuration on a controller (and child), with its result line.
SHELL_STATUS ConfigureOne(EFI_DRIVER_CONFIGURATION2_PROTOCOL *Config2, EFI_DRIVER_CONFIGURATION_PROTOCOL *Config1,
                          CHAR8 *Language, BOOLEAN ForceDefaults, UINT32 DefaultType, BOOLEAN ValidateOptions,
                          BOOLEAN SetOptions, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                          EFI_STRING_ID Line, CONST CHAR8 *Supported) {
  // Child may be NULL, and H is then computed but not printed, since PrintLine picks its arguments
  // by Child.
  UINT32 D = UINT32(HandleToIndex(Driver)), C = UINT32(HandleToIndex(Controller)), H = UINT32(HandleToIndex(Child));
  auto PrintLine = [&]() {
    if (Child != NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, Line, gDriver1HiiHandle, D, C, H, Supported);
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, Line, gDriver1HiiHandle, D, C, Supported);
    }
  };
  PrintLine();
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  EFI_STATUS Status;
  // The three operations exclude one another and are tried in this order; with none of them set,
  // the call is a plain listing. In each of them the newer protocol is used when present, and
  // Config1 is valid exactly when Config2 is NULL.
  if (ForceDefaults) {
    Status = Config2 != NULL ? Config2->ForceDefaults(Config2, Controller, Child, DefaultType, &Action)
                             : Config1->ForceDefaults(Config1, Controller, Child, DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_FORCE_FAILED, gDriver1HiiHandle, Status);
      return SHELL_DEVICE_ERROR;
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_DEF_FORCED, gDriver1HiiHandle);
    // The forced defaults have taken effect by now, but a follow-up action that fails still makes
    // the whole step a device error.
    return EFI_ERROR(DrvcfgActionRequired(Driver, Controller, Child, Action)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  }
  if (ValidateOptions) {
    Status = Config2 != NULL ? Config2->OptionsValid(Config2, Controller, Child)
                             : Config1->OptionsValid(Config1, Controller, Child);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_OPTIONS_INVALID, gDriver1HiiHandle, Status);
      return SHELL_DEVICE_ERROR;
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_OPTIONS_VALID, gDriver1HiiHandle);
    return SHELL_SUCCESS;
  }
  if (SetOptions) {
    // The driver draws its own dialogue on the console, so the screen is cleared on both sides of
    // it. That wipes the line printed at the start, which is why PrintLine runs again before the
    // result.
    gST->ConOut->ClearScreen(gST->ConOut);
    Status = Config2 != NULL ? Config2->SetOptions(Config2, Controller, Child, Language, &Action)
                             : Config1->SetOptions(Config1, Controller, Child, Language, &Action);
    gST->ConOut->ClearScreen(gST->ConOut);
    PrintLine();
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_SET_FAILED, gDriver1HiiHandle, Status);
      return SHELL_DEVICE_ERROR;
    }
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_SET_OK, gDriver1HiiHandle);
    return EFI_ERROR(DrvcfgActionRequired(Driver, Controller, Child, Action)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  }
  // The listing's line ends on the console itself, also when the output is redirected.
  ConsolePrint(u"\r\n");
  return SHELL_SUCCESS;
}

}  // namespace

// Runs one operation, or a listing, over drivers, their controllers and their children. A NULL
// driver or device handle means all of them; a NULL child means the controllers themselves, plus
// their children when AllChildren is set. A failure is noted in Result and the loops go on, so the
// return value is that of the latest failure and not of the first.
SHELL_STATUS DrvcfgDriverConfiguration(CONST CHAR8 *Language, BOOLEAN ForceDefaults, UINT32 DefaultType,
                                       BOOLEAN AllChildren, BOOLEAN ValidateOptions, BOOLEAN SetOptions,
                                       EFI_HANDLE DriverImageHandle, EFI_HANDLE DeviceHandle, EFI_HANDLE ChildHandle) {
  // The dialogue is not run for all children at once: with -c and no particular child, -s falls
  // back to a listing.
  if (ChildHandle == NULL && AllChildren) {
    SetOptions = FALSE;
  }
  if (ForceDefaults) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_FORCE_D, gDriver1HiiHandle, DefaultType);
  } else if (ValidateOptions) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_VALIDATE, gDriver1HiiHandle);
  } else if (SetOptions) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_SET, gDriver1HiiHandle);
  }
  EFI_HANDLE *Drivers = NULL;
  // One given driver is put in the same NULL-ended form as a looked-up list, so the loop handles
  // both. Drivers stays NULL in that case, and the release at the end leaves this stack array
  // alone.
  EFI_HANDLE Single[2] = {DriverImageHandle, NULL};
  if (DriverImageHandle == NULL) {
    CONST EFI_GUID *Protocols[] = {&gEfiDriverConfigurationProtocolGuid, &gEfiDriverConfiguration2ProtocolGuid, NULL};
    Drivers = HandlesByProtocolList(Protocols);
    if (Drivers == NULL) {
      return SHELL_NOT_FOUND;
    }
  }
  EFI_HANDLE *List = Drivers != NULL ? Drivers : Single;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN D = 0; List[D] != NULL; D++) {
    EFI_HANDLE Driver = List[D];
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *Config2 = NULL;
    EFI_DRIVER_CONFIGURATION_PROTOCOL *Config1 = NULL;
    // The newer protocol is tried first, and the && opens the older one just when that fails.
    // After this test exactly one of the two pointers is set.
    if (EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfiguration2ProtocolGuid, reinterpret_cast<VOID **>(&Config2),
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
        EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfigurationProtocolGuid, reinterpret_cast<VOID **>(&Config1),
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Result = SHELL_UNSUPPORTED;
      continue;
    }
    // The second argument of the language pick is TRUE when just the older protocol is present,
    // because the two protocols write their language codes in different standard forms.
    CHAR8 *Supported = Config2 != NULL ? Config2->SupportedLanguages : Config1->SupportedLanguages;
    // A language given with "-l" must be one the driver supports; without one, its first.
    CHAR8 *Best = Language != NULL ? PickBestLanguage(Supported, Config2 == NULL, Language, NULL)
                                   : PickBestLanguage(Supported, Config2 == NULL, "", Supported, NULL);
    if (Best == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDriver1HiiHandle, u"drvcfg", u"-l");
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    UINTN *Types = NULL;
    // Lists the handles related to this driver with a type mask for each, in two arrays that run
    // in step. Best is already allocated here, so it is released before moving on.
    if (EFI_ERROR(HandleRelationsClassify(Driver, NULL, &Count, &Handles, &Types))) {
      FreePoolBuffer(Best);
      continue;
    }
    // Without a device the dialogue runs once for the driver as a whole, with NULL for controller
    // and child. The single action it returns is then carried out on each controller the driver
    // manages, so a driver with 3 controllers may prompt 3 times.
    if (SetOptions && DeviceHandle == NULL) {
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
      gST->ConOut->ClearScreen(gST->ConOut);
      EFI_STATUS Status = Config2 != NULL ? Config2->SetOptions(Config2, NULL, NULL, Best, &Action)
                                          : Config1->SetOptions(Config1, NULL, NULL, Best, &Action);
      gST->ConOut->ClearScreen(gST->ConOut);
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_ALL_LANG, gDriver1HiiHandle, UINT32(HandleToIndex(Driver)), Supported);
      if (!EFI_ERROR(Status)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_SET_OK, gDriver1HiiHandle);
        for (UINTN Index = 0; Index < Count; Index++) {
          if ((Types[Index] & HandleTypeController) != 0 &&
              EFI_ERROR(DrvcfgActionRequired(Driver, Handles[Index], NULL, Action))) {
            Result = SHELL_DEVICE_ERROR;
          }
        }
      } else {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_SET_FAILED, gDriver1HiiHandle, Status);
      }
    } else {
      for (UINTN C = 0; C < Count; C++) {
        // Types is a bit mask, so the controller bit is tested with &. A given device that this
        // driver does not manage matches nothing, and the driver then prints no line.
        if ((Types[C] & HandleTypeController) == 0 || (DeviceHandle != NULL && Handles[C] != DeviceHandle)) {
          continue;
        }
        // With a particular child the controller itself is left out and just the child is handled.
        // Without one the controller comes first, and its children follow if AllChildren is set.
        if (ChildHandle == NULL) {
          SHELL_STATUS Status = ConfigureOne(Config2, Config1, Best, ForceDefaults, DefaultType, ValidateOptions,
                                             SetOptions, Driver, Handles[C], NULL, STR_DRVCFG_CTRL_LANG, Supported);
          if (Status != SHELL_SUCCESS) {
            Result = Status;
          }
          if (!AllChildren) {
            continue;
          }
        }
        UINTN ChildCount = 0;
        EFI_HANDLE *ChildHandles = NULL;
        UINTN *ChildTypes = NULL;
        // A second query, now with the controller as well, gives the children this driver made on
        // it. They are not known from the first one, which was made for the driver alone.
        if (EFI_ERROR(HandleRelationsClassify(Driver, Handles[C], &ChildCount, &ChildHandles, &ChildTypes))) {
          continue;
        }
        for (UINTN K = 0; K < ChildCount; K++) {
          // The child bit sorts out the other related handles, and a given child narrows the rest
          // down to itself.
          if ((ChildTypes[K] & HandleTypeChild) == 0 || (ChildHandle != NULL && ChildHandles[K] != ChildHandle)) {
            continue;
          }
          SHELL_STATUS Status = ConfigureOne(Config2, Config1, Best, ForceDefaults, DefaultType, ValidateOptions,
                                             SetOptions, Driver, Handles[C], ChildHandles[K], STR_DRVCFG_CHILD_LANG,
                                             Supported);
          if (Status != SHELL_SUCCESS) {
            Result = Status;
          }
        }
        FreeIf(ChildHandles);
        FreeIf(ChildTypes);
      }
    }
    FreeIf(Handles);
    FreeIf(Types);
    FreePoolBuffer(Best);
  }
  FreeIf(Drivers);
  return Result;
}

// Lists handles with HII configuration access when UseHii is set, then the drivers with a
// configuration protocol. The call below passes FALSE for each operation and NULL for each handle,
// which makes it a pure listing. The "none found" message needs both halves: the driver part
// failed and no HII line was printed. The result is success either way.
SHELL_STATUS DrvcfgListConfigurable(BOOLEAN AllChildren, CONST CHAR8 *Language, BOOLEAN UseHii) {
  BOOLEAN Printed = FALSE;
  if (UseHii) {
    EFI_HANDLE *Handles = HandlesByProtocol(&gEfiHiiConfigAccessProtocolGuid);
    for (UINTN Index = 0; Handles != NULL && Handles[Index] != NULL; Index++) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_LINE_HII, gDriver1HiiHandle, UINT32(HandleToIndex(Handles[Index])));
      Printed = TRUE;
    }
    FreeIf(Handles);
  }
  if (DrvcfgDriverConfiguration(Language, FALSE, 0, AllChildren, FALSE, FALSE, NULL, NULL, NULL) != SHELL_SUCCESS &&
      !Printed) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_NONE_FOUND, gDriver1HiiHandle);
  }
  return SHELL_SUCCESS;
}

// Parses the line in one of two ways, checks every argument, and then passes control to export,
// import, listing or driver configuration. The checks come before the first action, so a bad
// argument leaves files and database untouched.
SHELL_STATUS EFIAPI DrvcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = NULL;
  CHAR16 *Problem = NULL;
  // The file table first: with at most one handle argument it gives the HII mode.
  BOOLEAN HiiMode = FALSE;
  EFI_STATUS Status = ShellParamParse(kFileTable, &Package, &Problem, TRUE, FALSE);
  // The count includes the command name, so 2 means one handle. With two or three handles the line
  // can't be an HII request and is parsed again with the driver table, even if its switches were
  // fine.
  if (!EFI_ERROR(Status) && Package != NULL && ShellParamCount(Package) <= 2) {
    HiiMode = TRUE;
  } else {
    // The second parse writes to the same two pointers, so what the first one left there is freed
    // and cleared before it.
    if (Package != NULL) {
      ShellParamFree(Package);
      Package = NULL;
    }
    FreeIf(Problem);
    Problem = NULL;
    Status = ShellParamParse(kDriverTable, &Package, &Problem, TRUE, FALSE);
    if (EFI_ERROR(Status) || Package == NULL) {
      SHELL_STATUS Result = SHELL_SUCCESS;
      if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROBLEM, gDriver1HiiHandle, u"drvcfg", Problem);
        Result = SHELL_INVALID_PARAMETER;
      }
      FreeIf(Problem);
      if (Package != NULL) {
        ShellParamFree(Package);
      }
      return Result;
    }
  }
  FreeIf(Problem);
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  CHAR8 *Language = NULL;
  EFI_HANDLE Handles[3] = {NULL, NULL, NULL};
  BOOLEAN Set = ShellParamGetFlag(Package, u"-s");
  BOOLEAN Validate = ShellParamGetFlag(Package, u"-v");
  BOOLEAN Import = ShellParamGetFlag(Package, u"-i");
  BOOLEAN ExportFlag = ShellParamGetFlag(Package, u"-o");
  BOOLEAN AllChildren = ShellParamGetFlag(Package, u"-c");
  BOOLEAN Force = ShellParamGetFlag(Package, u"-f");
  // With both -o and -i given this holds the -o name; that pair is turned down further on, before
  // the name is used to open a file.
  CONST CHAR16 *FileName = ExportFlag ? ShellParamGetValue(Package, u"-o") : ShellParamGetValue(Package, u"-i");
  UINT32 DefaultType = 0;
  // The loop runs once. It exists so that a failed check can break to the shared cleanup, which
  // frees Language and Package.
  do {
#if !QOR_RELEASE_OLDER
    // The command name and three handles make 4: driver, device and child.
    if (ShellParamCount(Package) > 4) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"drvcfg");
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
#endif
    if (!Driver1LanguageFlag(Package, u"drvcfg", &Language)) {
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    // The two existence checks are opposites: a file to import must be there, and a file to export
    // to must not, so an export does not overwrite anything.
    if (Import && FileName != NULL && EFI_ERROR(ShellPathExists(FileName))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_NF, gDriver1HiiHandle, u"drvcfg", FileName);
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    if (ExportFlag && FileName != NULL && !EFI_ERROR(ShellPathExists(FileName))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_EXIST, gDriver1HiiHandle, u"drvcfg", FileName);
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    if (Force) {
      CONST CHAR16 *Value = ShellParamGetValue(Package, u"-f");
      UINT64 Number = 0;
      if (Value == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDriver1HiiHandle, u"drvcfg", u"-f");
        ShellStatus = SHELL_INVALID_PARAMETER;
        break;
      }
      if (EFI_ERROR(ShellTextToU64(Value, &Number, FALSE, FALSE))) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROBLEM_VAL, gDriver1HiiHandle, u"drvcfg", Value, u"-f");
        ShellStatus = SHELL_INVALID_PARAMETER;
        break;
      }
      DefaultType = UINT32(Number);
    }
    // Position 1 is the driver or HII device, 2 the device and 3 the child, each stored one index
    // lower. A number with no handle behind it is an error, while text that is no number is passed
    // over.
    for (UINTN Position = 1; Position <= 3; Position++) {
      CONST CHAR16 *Text = ShellParamGetRaw(Package, Position);
      UINT64 Number = 0;
      if (Text == NULL || EFI_ERROR(ShellTextToU64(Text, &Number, TRUE, FALSE))) {
        continue;  // not a number: that handle stays absent
      }
      Handles[Position - 1] = IndexToHandle(UINTN(Number));
      if (Handles[Position - 1] == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"drvcfg", Text);
        ShellStatus = SHELL_INVALID_PARAMETER;
        break;
      }
    }
    // The break above leaves just the inner loop, so the failure has to be tested again to get out
    // of the outer one.
    if (ShellStatus != SHELL_SUCCESS) {
      break;
    }
    if (Import || ExportFlag) {
      if (FileName == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDriver1HiiHandle, u"drvcfg", Import ? u"-i" : u"-o");
        ShellStatus = SHELL_INVALID_PARAMETER;
        break;
      }
      if (!HiiMode) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDriver1HiiHandle, u"drvcfg", Import ? u"-i" : u"-o");
        ShellStatus = SHELL_INVALID_PARAMETER;
        break;
      }
    }
    // One pair is reported even if more are in conflict: -v, -f and -s together name -v and -f.
    CONST CHAR16 *Conflict[2] = {NULL, NULL};
    if (Validate && Force) {
      Conflict[0] = u"-v", Conflict[1] = u"-f";
    } else if (Set && Validate) {
      Conflict[0] = u"-v", Conflict[1] = u"-s";
    } else if (Set && Force) {
      Conflict[0] = u"-s", Conflict[1] = u"-f";
    } else if (Import && ExportFlag) {
      Conflict[0] = u"-i", Conflict[1] = u"-o";
    }
    if (Conflict[0] != NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_CONFLICT, gDriver1HiiHandle, u"drvcfg", Conflict[0], Conflict[1]);
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    BOOLEAN ToDriverPath = !HiiMode;
    // In this mode a handle without configuration access can't be exported or imported, but it may
    // still be a driver with a configuration protocol, so other requests go on to the driver path.
    // So do -s and -f, which concern drivers. What remains is import, export, the full listing
    // when no handle was given, or the one line for a handle that has access.
    if (HiiMode) {
      BOOLEAN HasAccess = Handles[0] != NULL && Driver1HasProtocol(Handles[0], &gEfiHiiConfigAccessProtocolGuid);
      if (Handles[0] != NULL && !HasAccess) {
        if (Import || ExportFlag) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_NOT_SUPPORT, gDriver1HiiHandle, UINT32(HandleToIndex(Handles[0])));
          ShellStatus = SHELL_UNSUPPORTED;
          break;
        }
        ToDriverPath = TRUE;
      } else if (Validate || Force || Set) {
        ToDriverPath = TRUE;
      } else if (Import) {
        ShellStatus = DrvcfgImportConfig(Handles[0], FileName);
      } else if (ExportFlag) {
        ShellStatus = DrvcfgExportConfig(Handles[0], FileName);
      } else if (ShellParamGetRaw(Package, 1) == NULL) {
        ShellStatus = DrvcfgListConfigurable(AllChildren, Language, TRUE);
      } else if (HasAccess) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_LINE_HII, gDriver1HiiHandle, UINT32(HandleToIndex(Handles[0])));
      } else {
        ToDriverPath = TRUE;
      }
    }
    if (ToDriverPath) {
      ShellStatus = DrvcfgDriverConfiguration(Language, Force, DefaultType, AllChildren, Validate, Set, Handles[0],
                                              Handles[1], Handles[2]);
      // SHELL_UNSUPPORTED comes from a handle with neither configuration protocol. The message is
      // printed here because the function called is also used for listings, where it would be out
      // of place.
      if (ShellStatus == SHELL_UNSUPPORTED) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_DRVCFG_NOT_SUPPORT, gDriver1HiiHandle, UINT32(HandleToIndex(Handles[0])));
      }
    }
  } while (FALSE);
  FreeIf(Language);
  ShellParamFree(Package);
  return ShellStatus;
}
