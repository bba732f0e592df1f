// What runs before the first prompt: the startup command given on the shell's command line, or
// "startup.nsh" after a count-down that ESC cancels.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

#define SHELL_STARTUP_SCRIPT u"startup.nsh"
#define SHELL_SCAN_ESC 0x17

// The startup command with its options, run as a command line; with "-exit" the shell ends after it.
EFI_STATUS RunStartupCommand(CONST SHELL_INIT_SETTINGS *Settings) {
  CHAR16 *Line = NULL;
  UINTN Size = 0;
  if (ShellStrAppendGrow(&Line, &Size, Settings->FileName, 0) == NULL ||
      (Settings->FileOptions != NULL && (ShellStrAppendGrow(&Line, &Size, u" ", 0) == NULL ||
                                         ShellStrAppendGrow(&Line, &Size, Settings->FileOptions, 0) == NULL))) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS CommandStatus = EFI_SUCCESS;
  EFI_STATUS Status = ShellRunCommandLine(Line, &CommandStatus);
  // A startup command that asked for the exit itself (an "exit" command) keeps its own code.
  if ((Settings->Bits & SHELL_OPT_EXIT) != 0 && !ShellCommandExitRequested()) {
    ShellCommandRequestExit(ShellInfoObject.NewEfiShellProtocol->BatchIsActive(), (UINT64) CommandStatus);
  }
  FreePoolBuffer(Line);
  return Status;
}

// Counts down Delay seconds; TRUE when ESC was pressed (the script is skipped).
BOOLEAN CountDownEscaped(CONST SHELL_INIT_SETTINGS *Settings) {
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  EFI_INPUT_KEY Key = {};
  BOOLEAN KeyRead = FALSE;
  for (UINTN Remaining = Settings->Delay; !KeyRead && Remaining > 0; Remaining--) {
    ShellPrintHiiFmt(0, gST->ConOut->Mode->CursorRow, NULL, STR_SHELL_STARTUP_COUNTDOWN, ShellInfoObject.HiiHandle,
                     Remaining);
    gBS->Stall(1000000);
    if ((Settings->Bits & SHELL_OPT_NO_CONSOLE_IN) == 0) {
      KeyRead = !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));
    }
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_CRLF, ShellInfoObject.HiiHandle);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  return KeyRead && Key.ScanCode == SHELL_SCAN_ESC && Key.UnicodeChar == 0;
}

// "startup.nsh" beside the shell image (on the first map name of its device), else in the
// current directory and along "path". NULL when there is none.
CHAR16 *FindStartupScript(CONST EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath, CONST EFI_DEVICE_PATH_PROTOCOL *FileDevicePath) {
  CHAR16 *Path = NULL;
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  CONST CHAR16 *MapNames = NULL;
  if (ImageDevicePath != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(ImageDevicePath);
    MapNames = Shell->GetMapFromDevicePath(&Walker);
  }
  if (MapNames != NULL && FileDevicePath != NULL && DevicePathType(FileDevicePath) == MEDIA_DEVICE_PATH &&
      DevicePathSubType(FileDevicePath) == MEDIA_FILEPATH_DP) {
    CONST CHAR16 *End = StrStr(MapNames, u";");
    UINTN Size = 0;
    BOOLEAN Ok = ShellStrAppendGrow(&Path, &Size, MapNames, (End != NULL) ? (UINTN) (End - MapNames) : 0) != NULL &&
                 ShellStrAppendGrow(&Path, &Size, ((CONST FILEPATH_DEVICE_PATH *) FileDevicePath)->PathName, 0) != NULL;
    if (Ok) {
      PathStripLastItem(Path);
      Ok = ShellStrAppendGrow(&Path, &Size, SHELL_STARTUP_SCRIPT, 0) != NULL;
    }
    if (Ok && ShellPathIsFile(Path) == EFI_SUCCESS) {
      return Path;
    }
    if (Path != NULL) {
      FreePoolBuffer(Path);
    }
  }
  return ShellPathFindFile(SHELL_STARTUP_SCRIPT);
}

}  // namespace

EFI_STATUS EFIAPI ShellRunStartup(CONST EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath,
                                  CONST EFI_DEVICE_PATH_PROTOCOL *FileDevicePath) {
  CONST SHELL_INIT_SETTINGS *Settings = &ShellInfoObject.ShellInitSettings;
  BOOLEAN ForceStartup = (Settings->Bits & SHELL_OPT_STARTUP) != 0;
  if (Settings->FileName != NULL && !ForceStartup) {
    return RunStartupCommand(Settings);
  }
  if (SHELL_SUPPORT_LEVEL == 0 || ((Settings->Bits & SHELL_OPT_NO_STARTUP) != 0 && !ForceStartup)) {
    return EFI_SUCCESS;
  }
  if (CountDownEscaped(Settings)) {
    return EFI_SUCCESS;
  }
  CHAR16 *Script = FindStartupScript(ImageDevicePath, FileDevicePath);
  if (Script == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellRunScriptFile(Script, NULL, u"", ShellInfoObject.NewShellParametersProtocol);
  FreePoolBuffer(Script);
  return Status;
}
