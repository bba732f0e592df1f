// devices: every controller the driver model knows, with its type and the counts of its parents,
// drivers and children.
#include "Driver1Commands.h"

namespace {

constexpr SHELL_PARAM_CHECK kDevicesTable[] = {{u"-sfo", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindMax}};

// Passing NULL for the list asks only for the number of matching handles, so there is nothing to
// free. A failed match counts as 0.
UINTN MatchCount(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask) {
  UINTN Count = 0;
  return EFI_ERROR(HandleRelationsMatch(Driver, Controller, Mask, &Count, NULL)) ? 0 : Count;
}

}  // namespace

// Fills one row of the table for Handle. Only a NULL output pointer is an error; relations that
// cannot be read become zeros. The caller owns *Name and frees it, and it may be NULL even on
// success.
EFI_STATUS DevicesGetHandleInfo(EFI_HANDLE Handle, CHAR16 *Type, BOOLEAN *Cfg, BOOLEAN *Diag, UINTN *Parents,
                                UINTN *Devices, UINTN *Children, CHAR16 **Name, CONST CHAR8 *Language) {
  if (Type == NULL || Cfg == NULL || Diag == NULL || Parents == NULL || Devices == NULL || Children == NULL ||
      Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Type = u' ';
  *Cfg = FALSE;
  *Diag = FALSE;
  *Parents = 0;
  *Devices = 0;
  *Children = 0;
  *Name = NULL;
  gShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                const_cast<CHAR8 *>(Language), Name);
  // The child count has to be settled before the type letter is chosen below. No parents gives R
  // even with 3 children; 1 parent and 2 children gives B; 1 parent and no children gives D.
  if (EFI_ERROR(ControllerChildHandles(Handle, Children, NULL))) {
    *Children = 0;
  }
  *Parents = MatchCount(NULL, Handle, HandleTypeParent);
  *Type = *Parents == 0 ? u'R' : (*Children > 0 ? u'B' : u'D');
  EFI_HANDLE *Drivers = NULL;
  EFI_STATUS Status =
      HandleRelationsMatch(NULL, Handle, HandleTypeDeviceDriver | HandleTypeBusDriver, Devices, &Drivers);
  // Still a success without a driver list, because the type, the parents and the children found
  // above remain valid for the row.
  if (EFI_ERROR(Status) || Drivers == NULL) {
    *Devices = EFI_ERROR(Status) ? 0 : *Devices;
    return EFI_SUCCESS;
  }
  // The list ends with a NULL handle, so the walk does not depend on *Devices. One driver with the
  // protocol is enough to set a flag for the whole row.
  for (UINTN Index = 0; Drivers[Index] != NULL; Index++) {
    // Only the first version of the driver configuration protocol counts here.
    if (Driver1HasProtocol(Drivers[Index], &gEfiDriverConfigurationProtocolGuid)) {
      *Cfg = TRUE;
    }
    if (Driver1HasProtocol(Drivers[Index], &gEfiDriverDiagnosticsProtocolGuid) ||
        Driver1HasProtocol(Drivers[Index], &gEfiDriverDiagnostics2ProtocolGuid)) {
      *Diag = TRUE;
    }
  }
  FreePoolBuffer(Drivers);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI DevicesCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kDevicesTable, u"devices", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CHAR8 *Language = NULL;
  // The count includes the command name as parameter 0, so anything above 1 is a positional
  // argument, and this command takes none.
  if (ShellParamCount(Package) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"devices");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (!Driver1LanguageFlag(Package, u"devices", &Language)) {
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ShellParamGetFlag(Package, u"-sfo");
  if (Sfo) {
    ShellPrintHiiFmt(-1, -1, Language, STR_GEN_SFO_HEADER, gDriver1HiiHandle, u"devices");
  } else {
    ShellPrintHiiFmt(-1, -1, Language, STR_DEVICES_HEADER_LINES, gDriver1HiiHandle);
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 Type;
      BOOLEAN Cfg, Diag;
      UINTN Parents, Devices, Children;
      // Reset for each handle, so that the release below never sees the name of the previous one.
      CHAR16 *Name = NULL;
      // Handles without a name, or without a single parent, driver or child, are left out of the
      // listing.
      if (!EFI_ERROR(DevicesGetHandleInfo(Handles[Index], &Type, &Cfg, &Diag, &Parents, &Devices, &Children, &Name,
                                          Language)) &&
          Name != NULL && (Parents != 0 || Devices != 0 || Children != 0)) {
        ShellPrintHiiFmt(-1, -1, Language, Sfo ? STR_DEVICES_ITEM_LINE_SFO : STR_DEVICES_ITEM_LINE,
                         gDriver1HiiHandle, UINT32(HandleToIndex(Handles[Index])), Type,
                         Sfo ? (Cfg ? u'Y' : u'N') : (Cfg ? u'X' : u'-'),
                         Sfo ? (Diag ? u'Y' : u'N') : (Diag ? u'X' : u'-'), UINT32(Parents), UINT32(Devices),
                         UINT32(Children), Name);
      }
      // Outside the condition above, since a handle that was skipped may still have received a
      // name.
      if (Name != NULL) {
        FreePoolBuffer(Name);
      }
      if (ShellGetExecutionBreak()) {
        // Leaves the loop instead of returning, so the handle buffer, the language and the package
        // are still released.
        ShellStatus = SHELL_ABORTED;
        break;
      }
    }
    FreePoolBuffer(Handles);
  }
  if (Language != NULL) {
    FreePoolBuffer(Language);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
