// Stand-ins for the console menus and the pages made at run time (ConsoleOption.cpp and
// UpdatePage.cpp are being written beside this work): the menus stay as the tests fill them and
// no page is built. Linked into the native tests and the probe image only, until those files hold
// their functions.
#include "BootMaintenanceManager.h"

VOID *mStartOpCodeHandle = NULL;
VOID *mEndOpCodeHandle = NULL;

EFI_STATUS BmmBuildTerminalMenu(VOID) { return EFI_UNSUPPORTED; }
EFI_STATUS BmmBuildConsoleMenu(UINTN ConsoleMenuType) { return EFI_NOT_FOUND; }
EFI_STATUS BmmBuildAllConsoleMenus(VOID) { return EFI_NOT_FOUND; }
VOID BmmFreeAllConsoles(VOID) {
  BmmFreeMenu(&ConsoleOutMenu);
  BmmFreeMenu(&ConsoleInpMenu);
  BmmFreeMenu(&ConsoleErrMenu);
  BmmFreeMenu(&TerminalMenu);
}
VOID BmmGetConsoleInCheck(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmGetConsoleOutCheck(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmGetConsoleErrCheck(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmGetTerminalAttributes(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmGetConsoleOutMode(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmApplyConsoleChecks(CONST CHAR16 *ConsoleName, BMM_FAKE_NV_DATA *FakeNvData) {}
VOID BmmApplyTerminalAttributes(BMM_FAKE_NV_DATA *FakeNvData) {}
EFI_STATUS BmmChangeTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN ChangeTerminal) {
  return EFI_SUCCESS;
}

VOID BmmInitUpdateData(VOID) {}
VOID BmmFreeUpdateData(VOID) {}
VOID BmmCleanUpPage(UINT16 LabelId, BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdatePageBody(UINT16 UpdatePageId, BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateBootDelPage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateDrvDelPage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateConModePage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateTerminalPage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateTerminalAttributesPage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateDrvAddHandlePage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateDriverAddHandleDescPage(BMM_CALLBACK_DATA *CallbackData) {}
VOID BmmUpdateOptionDescriptionPage(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID FormId,
                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath) {}
