// edit: the full-screen text editor for one ASCII or UCS-2 file.
#include "MainEditor.h"

#include "../Debug1Commands.h"

namespace {

// Without a current directory the editor starts in the first directory of "path": its text from
// the fourth character on, cut at the first ';' and after the first '\'. A "path" too short for
// that, or without those cut points, is left alone.
VOID SetDirectoryFromPath(VOID) {
  if (ShellCurrentDirGet(NULL) != NULL || gShellProtocol == NULL) {
    return;
  }
  CONST CHAR16 *Path = ShellEnvGet(u"path");
  if (Path == NULL || StrLen(Path) < 4) {
    return;
  }
  CHAR16 *Directory = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Path + 3), Path + 3));
  if (Directory == NULL) {
    return;
  }
  CHAR16 *Semicolon = StrStr(Directory, u";");
  if (Semicolon != NULL) {
    *Semicolon = 0;
    CHAR16 *Backslash = StrStr(Directory, u"\\");
    if (Backslash != NULL) {
      Backslash[1] = 0;
      gShellProtocol->SetCurDir(NULL, Directory);
    }
  }
  FreePoolBuffer(Directory);
}

}  // namespace

SHELL_STATUS EFIAPI EditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(gDebug1EmptyParamList, u"edit", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  if (Debug1ArgumentCount(Package) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"edit");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  SetDirectoryFromPath();

  BOOLEAN Ran = FALSE;
  EFI_STATUS Status = MainEditorSetup();
  if (EFI_ERROR(Status)) {
    gST->ConOut->ClearScreen(gST->ConOut);
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
    ShellPrintHiiFmt(-1, -1, NULL, STR_EDIT_INIT_FAILED, gDebug1HiiHandle);
  } else {
    Status = FileBufferSnapshot();
    CONST CHAR16 *Name = ShellParamGetRaw(Package, 1);
    if (!EFI_ERROR(Status) && Name != NULL) {
      Status = FileBufferSetName(Name);
      if (Status == EFI_INVALID_PARAMETER) {
        StatusBarSetText(u"Invalid File Name");
      }
    }
    if (!EFI_ERROR(Status)) {
      Status = FileBufferLoad(FileBufferState()->FileName, FALSE);
    }
    if (!EFI_ERROR(Status)) {
      MainEditorDraw();
      Status = MainEditorKeyLoop();
      Ran = TRUE;
    }
  }
  // The status text goes with the editor: keep a copy for the message.
  CHAR16 *Text = NULL;
  CONST CHAR16 *StatusText = StatusBarGetText();
  if (Status != EFI_OUT_OF_RESOURCES && StatusText != NULL && *StatusText != 0) {
    Text = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(StatusText), StatusText));
  }
  MainEditorTeardown();
  if (EFI_ERROR(Status)) {
    if (Status == EFI_OUT_OF_RESOURCES) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"edit");
    } else if (Text == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_EDIT_UNKNOWN_ERROR, gDebug1HiiHandle);
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_EDIT_ERROR, gDebug1HiiHandle, Text);
    }
  }
  if (Text != NULL) {
    FreePoolBuffer(Text);
  }
  ShellParamFree(Package);
  // A run that reached the key loop succeeded, whatever happened inside it; an editor that could
  // not start or read its file did not.
  if (Ran || !EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_UNSUPPORTED;
}
