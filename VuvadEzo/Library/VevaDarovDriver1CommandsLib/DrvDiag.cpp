// drvdiag: the diagnostics of drivers on their controllers and children, or the list of what
// can be diagnosed.
#include "Driver1Commands.h"

namespace {

// Lists or runs driver diagnostics for the drvdiag command. The handler turns the flags into a
// mode and up to three arguments into handles, and DrvdiagRun walks drivers, then their
// controllers, then children, either printing each combination or passing it to RunOne. A driver
// or controller that is not given widens the walk to those the handle database reports. Handle
// lists end with NULL, so one given handle is wrapped in a two-entry array and goes through the
// same loops as a searched list.
constexpr SHELL_PARAM_CHECK kDrvdiagTable[] = {{u"-c", ParamFlag}, {u"-s", ParamFlag}, {u"-e", ParamFlag},
                                               {u"-m", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindMax}};

// One past the manufacturing type (2), so the three real modes cast straight to
// EFI_DRIVER_DIAGNOSTIC_TYPE. This value must be handled before RunOne is reached.
constexpr UINT32 kListOnly = 3;

// Runs the diagnostics of one driver on one controller (and child): version 2 for RFC 4646
// codes (or no language), else version 1. Only the text buffer the driver returns is freed; the
// error type points at the driver's own GUID.
EFI_STATUS RunOne(UINT32 Mode, CONST CHAR8 *Language, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  // Only a '-' as the third character marks an RFC 4646 code: "en-US" gives Rfc, while "eng" and
  // the two-letter "en" give Iso. Without a language both flags are true, so version 2 is tried
  // first and version 1 is the fallback.
  BOOLEAN Rfc = Language == NULL || (AsciiStrLen(Language) > 2 && Language[2] == '-');
  BOOLEAN Iso = Language == NULL || !Rfc;
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *Diagnostics2 = NULL;
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL *Diagnostics = NULL;
  if (Rfc) {
    gBS->OpenProtocol(Driver, &gEfiDriverDiagnostics2ProtocolGuid, reinterpret_cast<VOID **>(&Diagnostics2),
                      gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  // A code such as "en-US" leaves Iso false, so a driver that has only version 1 ends in
  // EFI_UNSUPPORTED below.
  if (Diagnostics2 == NULL && Iso) {
    gBS->OpenProtocol(Driver, &gEfiDriverDiagnosticsProtocolGuid, reinterpret_cast<VOID **>(&Diagnostics),
                      gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  if (Diagnostics2 == NULL && Diagnostics == NULL) {
    return EFI_UNSUPPORTED;
  }
  CHAR8 *Best = DriverBestLanguage(Diagnostics2 != NULL ? Diagnostics2->SupportedLanguages
                                                        : Diagnostics->SupportedLanguages,
                                   Language, Diagnostics2 == NULL);
  EFI_GUID *ErrorType = NULL;
  UINTN BufferSize = 0;
  CHAR16 *Buffer = NULL;
  EFI_STATUS Status =
      Diagnostics2 != NULL
          ? Diagnostics2->RunDiagnostics(Diagnostics2, Controller, Child, EFI_DRIVER_DIAGNOSTIC_TYPE(Mode), Best,
                                         &ErrorType, &BufferSize, &Buffer)
          : Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, EFI_DRIVER_DIAGNOSTIC_TYPE(Mode), Best,
                                        &ErrorType, &BufferSize, &Buffer);
  if (Best != NULL) {
    FreePoolBuffer(Best);
  }
  // Buffer starts as NULL and is freed whatever the status, because a driver can return text along
  // with a failure.
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
  return Status;
}

}  // namespace

// Returns EFI_NOT_FOUND when no driver has either diagnostics protocol, and EFI_SUCCESS when there
// was nothing to run. One child and all children exclude each other.
EFI_STATUS DrvdiagRun(UINT32 Mode, CHAR8 *Language, BOOLEAN AllChildren, EFI_HANDLE Driver, EFI_HANDLE Controller,
                      EFI_HANDLE Child) {
  if ((Child != NULL && AllChildren) || Mode > kListOnly) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE *Drivers = NULL;
  EFI_HANDLE Single[2] = {Driver, NULL};
  if (Driver == NULL) {
    CONST EFI_GUID *Protocols[] = {&gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid, NULL};
    Drivers = HandlesByProtocolList(Protocols);
    if (Drivers == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gDriver1HiiHandle, u"drvdiag",
                       u"gEfiDriverDiagnosticsProtocolGuid", &gEfiDriverDiagnosticsProtocolGuid);
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gDriver1HiiHandle, u"drvdiag",
                       u"gEfiDriverDiagnostics2ProtocolGuid", &gEfiDriverDiagnostics2ProtocolGuid);
      return EFI_NOT_FOUND;
    }
  }
  // Drivers is non-NULL only after a search, so it also tells at the end whether there is a pool
  // list to free; Single lives on the stack.
  EFI_HANDLE *DriverList = Drivers != NULL ? Drivers : Single;
  if (Mode == kListOnly) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_3P_RESULT, gDriver1HiiHandle);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN D = 0; DriverList[D] != NULL; D++) {
    if (Mode == kListOnly) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_DRIVER_IDX, gDriver1HiiHandle, UINT32(HandleToIndex(DriverList[D])));
    }
    EFI_HANDLE *Controllers = NULL;
    EFI_HANDLE OneController[2] = {Controller, NULL};
    UINTN ControllerCount = 0;
    if (Controller == NULL) {
      HandleRelationsMatch(DriverList[D], NULL, HandleTypeDevice | HandleTypeController, &ControllerCount,
                           &Controllers);
    }
    EFI_HANDLE *ControllerList = Controller != NULL ? OneController : Controllers;
    // A driver that manages nothing gets a line of its own in the list, but is passed over
    // silently when diagnostics run and leaves Result alone.
    if (ControllerList == NULL || ControllerList[0] == NULL) {
      if (Mode == kListOnly) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_NO_CONTROLLERS, gDriver1HiiHandle);
      }
      continue;
    }
    if (Mode == kListOnly) {
      ShellPrintFmt(-1, -1, u"\r\n");
    }
    for (UINTN C = 0; ControllerList[C] != NULL; C++) {
      EFI_HANDLE *Children = NULL;
      EFI_HANDLE OneChild[2] = {Child, NULL};
      UINTN ChildCount = 0;
      if (Child == NULL && AllChildren) {
        HandleRelationsMatch(DriverList[D], ControllerList[C], HandleTypeDevice | HandleTypeChild, &ChildCount,
                             &Children);
      }
      EFI_HANDLE *ChildList = Child != NULL ? OneChild : Children;
      // No children still means one round, with a NULL child that stands for the controller itself
      // and prints as index 0. Two children give two rounds and no round for the bare controller.
      UINTN Runs = ChildList != NULL && ChildList[0] != NULL ? Driver1CountHandles(ChildList) : 1;
      for (UINTN R = 0; R < Runs; R++) {
        EFI_HANDLE ThisChild = ChildList != NULL ? ChildList[R] : NULL;
        if (Mode == kListOnly) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_3P_RESULT_LIST, gDriver1HiiHandle, UINT32(HandleToIndex(DriverList[D])),
                           UINT32(HandleToIndex(ControllerList[C])), UINT32(HandleToIndex(ThisChild)));
          continue;
        }
        EFI_STATUS Status = RunOne(Mode, Language, DriverList[D], ControllerList[C], ThisChild);
        // A failure does not stop the walk. The last error is kept, and later successes do not
        // clear it.
        if (EFI_ERROR(Status)) {
          Result = Status;
        }
        ShellPrintHiiFmt(-1, -1, NULL, STR_3P_RESULT_TRIPLE, gDriver1HiiHandle, u"DrvDiag",
                         UINT32(HandleToIndex(DriverList[D])), UINT32(HandleToIndex(ControllerList[C])),
                         UINT32(HandleToIndex(ThisChild)), Status);
      }
      if (Children != NULL) {
        FreePoolBuffer(Children);
      }
    }
    if (Controllers != NULL) {
      FreePoolBuffer(Controllers);
    }
  }
  if (Drivers != NULL) {
    FreePoolBuffer(Drivers);
  }
  return Result;
}

SHELL_STATUS EFIAPI DrvdiagCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kDrvdiagTable, u"drvdiag", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  BOOLEAN Standard = ShellParamGetFlag(Package, u"-s");
  BOOLEAN Extended = ShellParamGetFlag(Package, u"-e");
  BOOLEAN Manufacturing = ShellParamGetFlag(Package, u"-m");
  CHAR8 *Language = NULL;
  // The count includes the command name at position 0, so 4 means driver, controller and child are
  // all given. Two mode flags together are reported with the same message as too many arguments.
  if (ShellParamCount(Package) > 4 || (Standard && Extended) || (Standard && Manufacturing) ||
      (Extended && Manufacturing)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"drvdiag");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (!Driver1LanguageFlag(Package, u"drvdiag", &Language)) {
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    UINT32 Mode = Standard ? EfiDriverDiagnosticTypeStandard
                  : Extended ? EfiDriverDiagnosticTypeExtended
                  : Manufacturing ? EfiDriverDiagnosticTypeManufacturing
                                  : kListOnly;
    // An argument that names no handle counts as absent.
    EFI_HANDLE Handles[3] = {NULL, NULL, NULL};
    // Position 1 is the driver, 2 the controller and 3 the child, stored one index lower in
    // Handles.
    for (UINTN Position = 1; Position < 4; Position++) {
      Driver1HandleFromText(ShellParamGetRaw(Package, Position), &Handles[Position - 1]);
    }
    ShellStatus = Driver1ShellStatus(
        DrvdiagRun(Mode, Language, ShellParamGetFlag(Package, u"-c"), Handles[0], Handles[1], Handles[2]));
  }
  if (Language != NULL) {
    FreePoolBuffer(Language);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
