// drivers: every driver binding with its version, type, configuration and diagnostics, the
// counts of the devices it manages and the children it made, its name and its image.
#include "Driver1Commands.h"

namespace {

constexpr SHELL_PARAM_CHECK kDriversTable[] = {{u"-sfo", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindMax}};
// Width of the name column in the table form; longer names are cut to it, while the -sfo form
// prints them whole.
constexpr UINTN kNameColumn = 35;

}  // namespace

// Builds the full path of the image loaded on this very handle, whereas DriversImageName goes
// through the binding's ImageHandle. NULL means no loaded image or no memory for the path;
// otherwise the caller frees the text.
CHAR16 *DriversImagePathText(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  // An image loaded from memory may have no device handle. AppendDevicePath then works from the
  // file path alone, so the text lacks the device part but is still produced.
  EFI_DEVICE_PATH_PROTOCOL *Device = Image->DeviceHandle != NULL ? DevicePathFromHandle(Image->DeviceHandle) : NULL;
  EFI_DEVICE_PATH_PROTOCOL *Whole = AppendDevicePath(Device, Image->FilePath);
  // Whole is a separate allocation, so the protocol can be closed before the path is turned into
  // text.
  gBS->CloseProtocol(Handle, &gEfiLoadedImageProtocolGuid, gImageHandle, NULL);
  if (Whole == NULL) {
    return NULL;
  }
  // The shell's own mapped form of the path is preferred; the plain device path text is the
  // fallback for a path that no mapping covers.
  CHAR16 *Text = gShellProtocol->GetFilePathFromDevicePath(Whole);
  if (Text == NULL) {
    Text = DevicePathToText(Whole, TRUE, TRUE);
  }
  FreePoolBuffer(Whole);
  return Text;
}

// Follows the binding to the image that installed it, because the binding may sit on a handle
// other than the image's own. The name stored in the firmware volume comes first, then the text of
// the file path; NULL if neither exists. The caller frees the result.
CHAR16 *DriversImageName(EFI_HANDLE Handle) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(gBS->OpenProtocol(Binding->ImageHandle, &gEfiLoadedImageProtocolGuid,
                                  reinterpret_cast<VOID **>(&Image), gImageHandle, NULL,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  CHAR16 *Name = ImageNameFromFirmwareVolume(Image);
  if (Name == NULL && Image->FilePath != NULL) {
    Name = DevicePathToText(Image->FilePath, TRUE, TRUE);
  }
  return Name;
}

// All bits set stands for a handle whose binding could not be opened.
UINT32 DriversVersion(EFI_HANDLE Handle) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return 0xFFFFFFFF;
  }
  return Binding->Version;
}

BOOLEAN DriversHasConfiguration(EFI_HANDLE Handle) {
  return Driver1HasProtocol(Handle, &gEfiDriverConfigurationProtocolGuid);
}

// Either generation of the diagnostics protocol is enough; the older one is looked up just when
// the newer is absent.
BOOLEAN DriversHasDiagnostics(EFI_HANDLE Handle) {
  return Driver1HasProtocol(Handle, &gEfiDriverDiagnostics2ProtocolGuid) ||
         Driver1HasProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid);
}

// Prints one row per driver binding handle. Package and Language belong to this function and are
// released on each way out, and the handle list is released after the loop, so a new early return
// has to free whatever it already holds.
SHELL_STATUS EFIAPI DriversCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kDriversTable, u"drivers", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CHAR8 *Language = NULL;
  // The count includes the command name itself, so anything above 1 is a stray positional
  // argument.
  if (ShellParamCount(Package) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"drivers");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (!Driver1LanguageFlag(Package, u"drivers", &Language)) {
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ShellParamGetFlag(Package, u"-sfo");
#if QOR_RELEASE_OLDER
  EFI_STRING_ID Header = STR_DRIVERS_HEADER_LINES_OLDER;
  EFI_STRING_ID Row = STR_DRIVERS_ITEM_LINE_OLDER;
#else
  EFI_STRING_ID Header = STR_DRIVERS_HEADER_LINES;
  EFI_STRING_ID Row = STR_DRIVERS_ITEM_LINE;
#endif
  // The -sfo row replaces the one chosen by the build switch, so that form uses the same row
  // string in both builds. Only the table form has the column header.
  if (Sfo) {
    ShellPrintHiiFmt(-1, -1, Language, STR_GEN_SFO_HEADER, gDriver1HiiHandle, u"drivers");
    Row = STR_DRIVERS_ITEM_LINE_SFO;
  } else {
    ShellPrintHiiFmt(-1, -1, Language, Header, gDriver1HiiHandle);
  }
  EFI_HANDLE *Drivers = HandlesByProtocol(&gEfiDriverBindingProtocolGuid);
  // The list ends with a NULL handle. It is NULL itself when there is nothing to list, and then
  // just the header appears.
  for (UINTN Index = 0; Drivers != NULL && Drivers[Index] != NULL; Index++) {
    EFI_HANDLE Driver = Drivers[Index];
    UINTN Children = 0;
    UINTN Devices = 0;
    // Both counts start at 0, so a driver whose relations can't be read still gets a row.
    DriverChildHandles(Driver, &Children, NULL);
    if (EFI_ERROR(HandleRelationsMatch(Driver, NULL, HandleTypeDevice | HandleTypeController, &Devices, NULL))) {
      Devices = 0;
    }
    // Children outrank devices: 2 children and 1 device give B, 0 and 3 give D, 0 and 0 give a
    // question mark.
    CHAR16 Type = Children > 0 ? u'B' : (Devices > 0 ? u'D' : u'?');
    CONST CHAR16 *Name = DriverNameFromHandle(Driver, Language);
    // The format takes a string argument, so a driver without a name gets an empty one.
    if (Name == NULL) {
      Name = u"";
    }
    BOOLEAN Cfg = DriversHasConfiguration(Driver);
    BOOLEAN Diag = DriversHasDiagnostics(Driver);
    UINT32 Handle = UINT32(HandleToIndex(Driver));
    if (Sfo) {
      CHAR16 *Path = DriversImagePathText(Driver);
      ShellPrintHiiFmt(-1, -1, Language, Row, gDriver1HiiHandle, Handle, DriversVersion(Driver), Type,
                       Cfg ? u'Y' : u'N', Diag ? u'Y' : u'N', UINT32(Devices), UINT32(Children), Name,
                       Path != NULL ? Path : u"");
      if (Path != NULL) {
        FreePoolBuffer(Path);
      }
    } else {
      // One unit more than the column for the terminator: a 40-character name keeps its first 35
      // characters and still ends properly.
      CHAR16 ShortName[kNameColumn + 1];
      StrnCopyS(ShortName, ARRAY_SIZE(ShortName), Name, kNameColumn);
#if QOR_RELEASE_OLDER
      CHAR16 *Image = DriversImagePathText(Driver);
      ShellPrintHiiFmt(-1, -1, Language, Row, gDriver1HiiHandle, Handle, DriversVersion(Driver), Type,
                       Cfg ? u'X' : u'-', Diag ? u'X' : u'-', UINT32(Devices), UINT32(Children), ShortName,
                       Image != NULL ? Image : u"");
#else
      // Counts of any size print all their digits; zero shows as "-".
      CHAR16 DevicesText[21];
      CHAR16 ChildrenText[21];
      // For zero the format has no placeholder, so the count passed after it is ignored. Any other
      // UINT32 fits easily into 21 units, sign and terminator included. The size argument is in
      // bytes.
      PrintToUnicodeBuffer(DevicesText, sizeof(DevicesText), Devices == 0 ? u"-" : u"%d", UINT32(Devices));
      PrintToUnicodeBuffer(ChildrenText, sizeof(ChildrenText), Children == 0 ? u"-" : u"%d", UINT32(Children));
      CHAR16 *Image = DriversImageName(Driver);
      ShellPrintHiiFmt(-1, -1, Language, Row, gDriver1HiiHandle, Handle, DriversVersion(Driver), Type,
                       Cfg ? u'X' : u'-', Diag ? u'X' : u'-', DevicesText, ChildrenText, ShortName,
                       Image != NULL ? Image : u"");
#endif
      if (Image != NULL) {
        FreePoolBuffer(Image);
      }
    }
    // Checked after the row is complete, so an interrupted listing ends on a whole line. Leaving
    // by break keeps the cleanup below in force.
    if (ShellGetExecutionBreak()) {
      ShellStatus = SHELL_ABORTED;
      break;
    }
  }
  if (Drivers != NULL) {
    FreePoolBuffer(Drivers);
  }
  if (Language != NULL) {
    FreePoolBuffer(Language);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
