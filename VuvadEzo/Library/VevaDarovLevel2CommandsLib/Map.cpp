// The map command (alias mount): lists the shell's mappings of file systems and block devices,
// filtered by name or device type, adds a name for a device and deletes names; "-r" rebuilds
// and "-u" refreshes the table first.
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "Level2CommandsInternal.h"
#include "MapCommand.h"

namespace {

// The entries for "-d" and "-t" take a value, so in "map -t hd fs0" the word hd belongs to "-t"
// and fs0 is the first positional argument.
constexpr SHELL_PARAM_CHECK kMapParams[] = {{u"-d", ParamValue}, {u"-r", ParamFlag},   {u"-v", ParamFlag},
                                            {u"-c", ParamFlag},  {u"-f", ParamFlag},   {u"-u", ParamFlag},
                                            {u"-t", ParamValue}, {u"-sfo", ParamFlag}, {nullptr, ParamFlag}};

// List without the element Name (and the ';' after it), and without a trailing ';'.
CHAR16 *ListWithout(CONST CHAR16 *List, CONST CHAR16 *Name) {
  // The editing is done on a copy, which the caller frees, because PrintOneMapping passes in a
  // list it does not own. Removing "HD0" from "FS0;HD0;BLK1" moves "BLK1" down over it and gives
  // "FS0;BLK1".
  CHAR16 *Result = Level2CopyN(List, StrLen(List));
  if (Result == nullptr) {
    return nullptr;
  }
  UINTN NameLength = StrLen(Name);
  for (CHAR16 *Element = Result; *Element != 0;) {
    CHAR16 *End = StrStr(Element, u";");
    UINTN Length = End != nullptr ? static_cast<UINTN>(End - Element) : StrLen(Element);
    if (Length == NameLength && StrnCompare(Element, Name, Length) == 0) {
      if (End == nullptr) {
        *Element = 0;
      } else {
        // StrSize includes the terminator, so the shortened string stays terminated. Source and
        // destination overlap, which CopyMem allows.
        CopyMem(Element, End + 1, StrSize(End + 1));
      }
      break;
    }
    Element = End != nullptr ? End + 1 : Element + Length;
  }
  UINTN Length = StrLen(Result);
  // Taking the last element out of "FS0;HD0" leaves "FS0;", so the separator goes too.
  if (Length != 0 && Result[Length - 1] == u';') {
    Result[Length - 1] = 0;
  }
  return Result;
}

// The name a device is listed under and the rest of its names. With Consist alone, its first
// consistent name (HD, then CD, FP, F), when it has one.
BOOLEAN ChooseCurrentName(CONST CHAR16 *List, BOOLEAN Consist, BOOLEAN Normal, CHAR16 **Current, CHAR16 **Aliases) {
  static constexpr CONST CHAR16 *kConsistentPatterns[] = {u"HD*", u"CD*", u"FP*", u"F*"};
  CONST CHAR16 *Separator = StrStr(List, u";");
  // For "FS0;BLK1" Rest is at offset 4, and the first name is 4 - 1 = 3 characters long. Without a
  // separator Rest points at the terminator, so the first name is the whole list and the aliases
  // are an empty string.
  CONST CHAR16 *Rest = Separator != nullptr ? Separator + 1 : List + StrLen(List);
  *Current = nullptr;
  *Aliases = nullptr;
  if (Consist && !Normal) {
    // The order of the patterns sets the preference. "F*" has to come last because it also covers
    // the names that "FP*" looks for.
    for (CONST CHAR16 *Pattern : kConsistentPatterns) {
      if (FindInNameList(Rest, Pattern, Current, TRUE, FALSE, u";")) {
        *Aliases = ListWithout(List, *Current);
        // Current stays set when the copy for Aliases fails, so the caller has to free both
        // pointers whatever the result.
        return *Aliases != nullptr;
      }
    }
  }
  *Current = Level2CopyN(List, static_cast<UINTN>(Rest - List) - (Separator != nullptr ? 1 : 0));
  *Aliases = Level2CopyN(Rest, StrLen(Rest));
  return *Current != nullptr && *Aliases != nullptr;
}

VOID PrintNotFound(CONST CHAR16 *Specific) {
  // At the cursor, so that the message neither overwrites the row above nor leaves the output.
  if (Specific != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_NF, gLevel2HiiHandle, u"map", Specific);
  } else {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CD_NF, gLevel2HiiHandle, u"map");
  }
}

SHELL_STATUS AddMapping(CONST CHAR16 *Name, CONST CHAR16 *Target, BOOLEAN Sfo) {
  EFI_HANDLE Handle = nullptr;
  // A number is tried as a handle index first. Without a handle the target must be a mapping name
  // ending in ':', so an index that yields none, such as 999, is refused below as an invalid
  // parameter.
  if (ShellIsNumber(Target, TRUE, FALSE)) {
    Handle = IndexToHandle(ShellTextToUintn(Target));
  }
  UINTN TargetLength = StrLen(Target);
  if (Handle == nullptr && (TargetLength == 0 || Target[TargetLength - 1] != u':')) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"map", Target);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN NameLength = StrLen(Name);
  // The colon is left out of the character check only: "usb1:" is tested as four characters, but
  // Name is passed on with its colon.
  if (NameLength != 0 && Name[NameLength - 1] == u':') {
    NameLength--;
  }
  if (!IsLettersAndDigits(Name, NameLength)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Status = Handle != nullptr ? AddMappingFromHandle(Handle, Name) : AddMappingFromMap(Target, Name);
  switch (Status) {
    case SHELL_SUCCESS:
      return PrintMappings(FALSE, FALSE, FALSE, nullptr, Sfo, Name, TRUE);
    case SHELL_DEVICE_ERROR:
      ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_NOF, gLevel2HiiHandle, u"map", Target);
      break;
    case SHELL_ACCESS_DENIED:
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_AD, gLevel2HiiHandle, u"map");
      break;
    case SHELL_INVALID_PARAMETER:
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"map", Target);
      break;
    // Shell status codes lack the high bit that marks an EFI error, so ENCODE_ERROR sets it before
    // the value is printed as an EFI_STATUS.
    default:
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_UK, gLevel2HiiHandle, u"map",
                       static_cast<EFI_STATUS>(ENCODE_ERROR(Status)));
      break;
  }
  return Status;
}

SHELL_STATUS DeleteMapping(LIST_LINK *Package) {
  static constexpr CONST CHAR16 *kConflicting[] = {u"-r", u"-v", u"-c", u"-f", u"-u", u"-t"};
  for (CONST CHAR16 *Flag : kConflicting) {
    if (ShellParamGetFlag(Package, Flag)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_CON, gLevel2HiiHandle, u"map");
      return SHELL_INVALID_PARAMETER;
    }
  }
  CONST CHAR16 *Name = ShellParamGetValue(Package, u"-d");
  if (Name == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = DeleteMappingByName(Name);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_AD, gLevel2HiiHandle, u"map");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_NF, gLevel2HiiHandle, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_UK, gLevel2HiiHandle, u"map", Status);
  return SHELL_UNSUPPORTED;
}

// "-r", "-u", "-c", "-f" and "-t": rebuild or refresh first, then list by kind.
SHELL_STATUS ListAfterUpdate(LIST_LINK *Package, BOOLEAN Verbose, BOOLEAN Sfo) {
#if !QOR_RELEASE_OLDER
  ProbeBlockDevices();
#endif
  EFI_STATUS Status = EFI_SUCCESS;
  if (ShellParamGetFlag(Package, u"-r")) {
    Status = ShellCommandCreateInitialMaps();
  }
  // A rebuild comes before a refresh, and a failed rebuild skips the refresh. The listing below is
  // reached only when the requested steps have succeeded.
  if (!EFI_ERROR(Status) && ShellParamGetFlag(Package, u"-u")) {
    Status = ShellCommandRefreshMaps();
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_UK, gLevel2HiiHandle, u"map", Status);
    return SHELL_UNSUPPORTED;
  }
  CONST CHAR16 *Specific = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *TypeList = ShellParamGetValue(Package, u"-t");
  BOOLEAN Consist = ShellParamGetFlag(Package, u"-c");
  BOOLEAN Normal = ShellParamGetFlag(Package, u"-f");
  // With just "-r" or "-u" nothing selects a kind, and PrintMappings refuses a call without any
  // selection. Passing both Consist and Normal as TRUE satisfies it, and Normal makes
  // ChooseCurrentName keep the first name of the list.
  if (!Consist && !Normal && TypeList == nullptr) {
    return PrintMappings(Verbose, TRUE, TRUE, nullptr, Sfo, Specific, TRUE);
  }
  return PrintMappingsByTypes(Verbose, Consist, Normal, TypeList, Sfo, Specific);
}

SHELL_STATUS RunMap(LIST_LINK *Package) {
  if (ShellParamGetFlag(Package, u"-?")) {
    return SHELL_SUCCESS;
  }
  // Position 1 is the first argument after the command name, so position 3 is one more than the
  // name and target that are accepted.
  if (ShellParamGetRaw(Package, 3) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ShellParamGetFlag(Package, u"-sfo");
  BOOLEAN Verbose = ShellParamGetFlag(Package, u"-v");
  // Deletion is handled ahead of the updating flags, so "map -d fs0 -r" is refused as a conflict
  // before the table is rebuilt.
  if (ShellParamGetFlag(Package, u"-d")) {
    return DeleteMapping(Package);
  }
  static constexpr CONST CHAR16 *kUpdating[] = {u"-r", u"-c", u"-f", u"-u", u"-t"};
  for (CONST CHAR16 *Flag : kUpdating) {
    if (ShellParamGetFlag(Package, Flag)) {
      return ListAfterUpdate(Package, Verbose, Sfo);
    }
  }
  CONST CHAR16 *Name = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *Target = ShellParamGetRaw(Package, 2);
  if (Name == nullptr) {
    return PrintMappings(Verbose, TRUE, TRUE, nullptr, Sfo, nullptr, TRUE);
  }
  if (Target == nullptr) {
    return PrintMappings(FALSE, FALSE, FALSE, nullptr, Sfo, Name, TRUE);
  }
  return AddMapping(Name, Target, Sfo);
}

}  // namespace

// Prints the row of one handle if its mapping passes the filters. EFI_NOT_FOUND means the handle
// was passed over, EFI_OUT_OF_RESOURCES that its names could not be copied; PrintMappings counts
// both as nothing printed and goes on with the next handle.
EFI_STATUS EFIAPI PrintOneMapping(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, CONST CHAR16 *TypeFilter,
                                  BOOLEAN Sfo, CONST CHAR16 *Specific, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handle);
  if (DevicePath == nullptr || gShellProtocol == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The call moves the pointer it is given.
  EFI_DEVICE_PATH_PROTOCOL *Walker = DevicePath;
  CONST CHAR16 *List = gShellProtocol->GetMapFromDevicePath(&Walker);
  if (List == nullptr || !MapListMatchesFilter(List, Specific, TypeFilter, Normal, Consist)) {
    return EFI_NOT_FOUND;
  }
  // List belongs to the shell and is only read, so these three strings are separate allocations
  // owned by this call.
  CHAR16 *Current = nullptr;
  CHAR16 *Aliases = nullptr;
  CHAR16 *PathText = nullptr;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (ChooseCurrentName(List, Consist, Normal, &Current, &Aliases)) {
    // A path that cannot be turned into text does not hide the device: its row is printed with an
    // empty path.
    PathText = DevicePathToText(DevicePath, TRUE, FALSE);
    CONST CHAR16 *ShownPath = PathText != nullptr ? PathText : u"";
    if (Sfo) {
      CONST CHAR16 *Separator = StrStr(List, u";");
      ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_SFO_MAPPINGS, gLevel2HiiHandle, Current, ShownPath,
                       Consist ? u"" : (Separator != nullptr ? Separator + 1 : u""));
    } else {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_ENTRY, gLevel2HiiHandle, Current, Aliases, ShownPath);
      if (Verbose) {
        // The details follow every device listed; a type filter has already chosen the devices.
        CHAR16 *Media = MediaTypeText(DevicePath);
        CONST CHAR16 *Directory = ShellCurrentDirGet(Current);
        ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_ENTRY_VERBOSE, gLevel2HiiHandle, UINT32(HandleToIndex(Handle)),
                         Media != nullptr ? Media : u"", IsRemovablePath(DevicePath) ? u"Yes" : u"No",
                         Directory != nullptr ? Directory : u"");
        if (Media != nullptr) {
          FreePoolBuffer(Media);
        }
      }
    }
    Status = EFI_SUCCESS;
  }
  // Each pointer is null or an allocated string here, even when ChooseCurrentName stopped halfway,
  // so one loop serves success and failure.
  CHAR16 *Made[] = {Current, Aliases, PathText};
  for (CHAR16 *Text : Made) {
    if (Text != nullptr) {
      FreePoolBuffer(Text);
    }
  }
  return Status;
}

SHELL_STATUS EFIAPI PrintMappings(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, CONST CHAR16 *TypeString,
                                  BOOLEAN Sfo, CONST CHAR16 *Specific, BOOLEAN Header) {
  if (!Consist && !Normal && Specific == nullptr && TypeString == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Filter = nullptr;
  if (TypeString != nullptr) {
    static constexpr CONST CHAR16 *kTypes[][2] = {{u"cd", u"cd*"}, {u"hd", u"hd*"}, {u"fp", u"fp*"}};
    for (CONST auto &Type : kTypes) {
      // Two characters are compared, so "hd1" selects the same filter as "hd". An empty string
      // matches no type and is rejected before the header is printed.
      if (StrnCompare(TypeString, Type[0], 2) == 0) {
        Filter = Type[1];
        break;
      }
    }
    if (Filter == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"map", TypeString);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Header) {
    if (Sfo) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_SFO_HEADER, gLevel2HiiHandle, u"map");
    } else {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_MAP_HEADER, gLevel2HiiHandle);
    }
  }
  BOOLEAN Found = FALSE;
  UINTN Size = 0;
  EFI_HANDLE *Handles = nullptr;
  // File systems first, then the block devices that carry none.
  EFI_GUID *Protocols[] = {&gEfiSimpleFileSystemProtocolGuid, &gEfiBlockIoProtocolGuid};
  for (EFI_GUID *Protocol : Protocols) {
    // Size is the capacity of Handles in bytes; Needed goes in as that capacity and comes back as
    // the bytes used or required. The first round starts with 0 and no buffer. If it ends with 24
    // bytes and the block devices need 40, the buffer is replaced; if they need 16, it is reused.
    UINTN Needed = Size;
    EFI_STATUS Status = gBS->LocateHandle(ByProtocol, Protocol, nullptr, &Needed, Handles);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      if (Handles != nullptr) {
        FreePoolBuffer(Handles);
      }
      Size = Needed;
      Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Size));
      if (Handles == nullptr) {
        return SHELL_OUT_OF_RESOURCES;
      }
      Status = gBS->LocateHandle(ByProtocol, Protocol, nullptr, &Needed, Handles);
    }
    // EFI_NOT_FOUND for one protocol, as when there are no file systems, must not keep the other
    // from being listed.
    if (EFI_ERROR(Status)) {
      continue;
    }
    // The bound is Needed, not Size, because a reused buffer can still hold handles of the first
    // round behind the new ones.
    for (UINTN Index = 0; Index < Needed / sizeof(EFI_HANDLE); Index++) {
      // A block device that carries a file system was already visited in the first round and would
      // otherwise be listed twice. A test open needs no matching close.
      if (Protocol == &gEfiBlockIoProtocolGuid &&
          !EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid, nullptr, gImageHandle,
                                       nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
        continue;
      }
      if (!EFI_ERROR(PrintOneMapping(Verbose, Consist, Normal, Filter, Sfo, Specific, Handles[Index]))) {
        Found = TRUE;
      }
    }
  }
  if (Handles != nullptr) {
    FreePoolBuffer(Handles);
  }
  // Found covers both rounds, so the message appears only when no handle at all was printed. The
  // status remains SHELL_SUCCESS.
  if (!Found) {
    PrintNotFound(Specific);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI PrintMappingsByTypes(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, CONST CHAR16 *TypeList,
                                         BOOLEAN Sfo, CONST CHAR16 *Specific) {
  if (TypeList == nullptr) {
    return PrintMappings(Verbose, Consist, Normal, nullptr, Sfo, Specific, TRUE);
  }
  // The loop overwrites commas with terminators, so it needs its own copy of the text. "hd,cd"
  // becomes "hd" and then "cd"; a repeated type is listed again.
  CHAR16 *Copy = Level2CopyN(TypeList, StrLen(TypeList));
  if (Copy == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN First = TRUE;
  for (CHAR16 *Piece = Copy; Piece != nullptr;) {
    CHAR16 *Comma = StrStr(Piece, u",");
    if (Comma != nullptr) {
      *Comma = 0;
    }
    SHELL_STATUS Status = PrintMappings(Verbose, Consist, Normal, Piece, Sfo, Specific, First);
    // The first failure is kept while the remaining types are still listed: "hd,xx,cd" lists hd
    // and cd and returns the error for xx.
    if (Status != SHELL_SUCCESS && Result == SHELL_SUCCESS) {
      Result = Status;
    }
    First = FALSE;
    Piece = Comma != nullptr ? Comma + 1 : nullptr;
  }
  FreePoolBuffer(Copy);
  return Result;
}

SHELL_STATUS EFIAPI MapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(kMapParams, u"map", FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  Result = RunMap(Package);
  // The names and values RunMap works with point into the package, so it can be freed only after
  // RunMap returns.
  ShellParamFree(Package);
  return Result;
}
