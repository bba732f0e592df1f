// disconnect and reconnect.
#include "Driver1Commands.h"

namespace {

#if QOR_RELEASE_OLDER
// "-nc" is absent here, so in this build the parser rejects it as an unknown flag.
constexpr SHELL_PARAM_CHECK kDisconnectTable[] = {{u"-r", ParamFlag}, {NULL, ParamKindMax}};
#else
constexpr SHELL_PARAM_CHECK kDisconnectTable[] = {{u"-r", ParamFlag}, {u"-nc", ParamFlag}, {NULL, ParamKindMax}};
#endif
constexpr SHELL_PARAM_CHECK kReconnectTable[] = {{u"-r", ParamFlag}, {NULL, ParamKindMax}};

// Takes one to three handles: the controller, then optionally a driver and a child. With the
// command name that is a count of 2 to 4.
SHELL_STATUS DisconnectHandles(LIST_LINK *Package) {
  UINTN Count = ShellParamCount(Package);
  if (Count > 4) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDriver1HiiHandle, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  // Handles not given stay NULL, which DisconnectController takes as every driver for the second
  // and every child for the third.
  EFI_HANDLE Handles[3] = {NULL, NULL, NULL};
  for (UINTN Position = 1; Position < Count; Position++) {
    CONST CHAR16 *Text = ShellParamGetRaw(Package, Position);
    if (!Driver1HandleFromText(Text, &Handles[Position - 1])) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"disconnect", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Checked before anything is stopped, so a second handle that is not a driver changes nothing.
  if (Handles[1] != NULL && !Driver1HasProtocol(Handles[1], &gEfiDriverBindingProtocolGuid)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_HANDLE_NOT, gDriver1HiiHandle, u"disconnect",
                     UINT32(HandleToIndex(Handles[1])), u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // The numbers as typed (a child is gone once it is stopped); a handle not given shows as 0.
  UINT32 Numbers[3];
  for (UINTN Index = 0; Index < 3; Index++) {
    Numbers[Index] = UINT32(HandleToIndex(Handles[Index]));
  }
  EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  ShellPrintHiiFmt(-1, -1, NULL, STR_3P_RESULT_TRIPLE, gDriver1HiiHandle, u"Disconnect", Numbers[0], Numbers[1],
                   Numbers[2], Status);
  return Driver1ShellStatus(Status);
}

}  // namespace

// "-r" disconnects everything and takes no handles; without it the handles on the command line are
// used.
SHELL_STATUS EFIAPI DisconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kDisconnectTable, u"disconnect", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  BOOLEAN NoConsoles = ShellParamGetFlag(Package, u"-nc");
  if (ShellParamGetFlag(Package, u"-r")) {
    if (ShellParamCount(Package) > 1) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"disconnect");
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      DisconnectEverything();
#if !QOR_RELEASE_OLDER
      // The consoles are connected again so that the shell can still be seen and used, unless
      // "-nc" asks to leave them off.
      if (!NoConsoles) {
        ReconnectConsoleVariables();
      }
#endif
    }
  } else if (NoConsoles) {
    // "-nc" has a meaning only together with "-r".
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDriver1HiiHandle, u"disconnect");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    ShellStatus = DisconnectHandles(Package);
  }
  ShellParamFree(Package);
  return ShellStatus;
}

SHELL_STATUS EFIAPI ReconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Set before connect runs, so that it accepts the same three handles as disconnect. There is a
  // single exit, so the flag is cleared on every path.
  gDriver1Reconnecting = TRUE;
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // This parse rejects flags that reconnect does not have, such as "-nc", before disconnect acts.
  // The package is freed at once, because the disconnect handler parses the same command line
  // again.
  if (Driver1ParseCommandLine(kReconnectTable, u"reconnect", &Package, &ShellStatus)) {
    BOOLEAN All = ShellParamGetFlag(Package, u"-r");
    ShellParamFree(Package);
    ShellStatus = DisconnectCommandHandler(ImageHandle, SystemTable);
    // Nothing is connected after a failed disconnect; reconnect without arguments already ends
    // there with too few arguments.
    if (ShellStatus == SHELL_SUCCESS) {
      // In older builds disconnect leaves the consoles off after "-r", so they are brought back
      // here before the general connect.
      if (All) {
        ReconnectConsoleVariables();
      }
      ShellStatus = ConnectCommandHandler(ImageHandle, SystemTable);
    }
  }
  gDriver1Reconnecting = FALSE;
  return ShellStatus;
}
