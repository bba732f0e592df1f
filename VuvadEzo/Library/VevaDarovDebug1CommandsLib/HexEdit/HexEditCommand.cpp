// hexedit: the command line (a file, a range of disk blocks or a range of memory), the editor's
// run and what is printed after it.
#include "HexEditor.h"

#include "../Debug1Commands.h"

#include <Library/PrintLib.h>

namespace {

// The flags carry no values of their own: names and numbers are read by position, so in "-d dev 0
// 2" dev is at position 1. The NULL entry ends the table.
CONST SHELL_PARAM_CHECK mHexeditParamList[] = {
    {u"-f", ParamFlag}, {u"-d", ParamFlag}, {u"-m", ParamFlag}, {NULL, ParamFlag}};

// Filled by ChooseSource from a cleared state; a Type other than EditorFileNone means the choice
// is made.
struct HEXEDIT_SOURCE {
  EDITOR_FILE_TYPE Type;
  CONST CHAR16 *FileName;  // the command line's, or owned (NewFile)
  // Set when no name was given; FileName then points to the same buffer, which the command handler
  // frees.
  CHAR16 *NewFile;
  CONST CHAR16 *DeviceName;
  // First block and block count for a disk, address and byte count for memory; not used for a
  // file.
  UINTN Offset;
  UINTN Size;
};

// Chooses the source from the command line; SHELL_SUCCESS or the reported error.
SHELL_STATUS ChooseSource(CONST LIST_LINK *Package, HEXEDIT_SOURCE *Source) {
  // Counts the command name too, so -d with its three values needs 4, -f needs 2 and -m needs 3.
  UINTN Count = Debug1ArgumentCount(Package) + 1;
  // The flags are tried in the order -d, -f, -m, and the first one found decides; the later ones
  // are then skipped.
  if (ShellParamGetFlag(Package, u"-d")) {
    if (Count < 4 || Count > 4) {
      ShellPrintHiiFmt(-1, -1, NULL, Count < 4 ? STR_GEN_TOO_FEW : STR_GEN_TOO_MANY, gDebug1HiiHandle, u"hexedit");
      return SHELL_INVALID_PARAMETER;
    }
    Source->DeviceName = ShellParamGetRaw(Package, 1);
    Source->Offset = ShellTextToUintn(ShellParamGetRaw(Package, 2));
    Source->Size = ShellTextToUintn(ShellParamGetRaw(Package, 3));
    // MAX_UINTN is the sign for text that is not a number, so a real value of all ones is refused
    // as well.
    if (Source->Offset == MAX_UINTN || Source->Size == MAX_UINTN) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, u"hexedit", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    Source->Type = EditorHexDisk;
  }
  if (Source->Type == EditorFileNone && ShellParamGetFlag(Package, u"-f")) {
    if (Count != 2) {
      ShellPrintHiiFmt(-1, -1, NULL, Count < 2 ? STR_GEN_TOO_FEW : STR_GEN_TOO_MANY, gDebug1HiiHandle, u"hexedit");
      return SHELL_INVALID_PARAMETER;
    }
    Source->FileName = ShellParamGetRaw(Package, 1);
    if (!FileNameIsValid(Source->FileName)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"hexedit", Source->FileName);
      return SHELL_INVALID_PARAMETER;
    }
    Source->Type = EditorHexFile;
  }
  if (Source->Type == EditorFileNone && ShellParamGetFlag(Package, u"-m")) {
    if (Count != 3) {
      ShellPrintHiiFmt(-1, -1, NULL, Count < 3 ? STR_GEN_TOO_FEW : STR_GEN_TOO_MANY, gDebug1HiiHandle, u"hexedit");
      return SHELL_INVALID_PARAMETER;
    }
    // An address or size that is not a number is refused, not taken as all ones.
    for (UINTN Position = 1; Position <= 2; Position++) {
      CONST CHAR16 *Text = ShellParamGetRaw(Package, Position);
      UINTN Value = ShellTextToUintn(Text);
      if (Value == MAX_UINTN) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"hexedit", Text);
        return SHELL_INVALID_PARAMETER;
      }
      (Position == 1 ? Source->Offset : Source->Size) = Value;
    }
    Source->Type = EditorHexMemory;
  }
  if (Source->Type == EditorFileNone && !ShellParamGetFlag(Package, u"-d") && !ShellParamGetFlag(Package, u"-f") &&
      !ShellParamGetFlag(Package, u"-m")) {
    // A bare command starts on a file with a default name, and that needs a current directory.
    if (Count == 1) {
      if (ShellCurrentDirGet(NULL) == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_CWD, gDebug1HiiHandle, u"hexedit");
        return SHELL_NOT_FOUND;
      }
      Source->NewFile = EditorDefaultFileName(u"bin");
      if (Source->NewFile == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"hexedit");
        return SHELL_OUT_OF_RESOURCES;
      }
      Source->FileName = Source->NewFile;
    } else if (Count > 2) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"hexedit");
      return SHELL_INVALID_PARAMETER;
    } else {
      Source->FileName = ShellParamGetRaw(Package, 1);
      if (!FileNameIsValid(Source->FileName)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"hexedit", Source->FileName);
        return SHELL_INVALID_PARAMETER;
      }
    }
    Source->Type = EditorHexFile;
  }
  if (Source->Type == EditorFileNone) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"hexedit");
    return SHELL_INVALID_PARAMETER;
  }
  // Holds for a typed name too, even one that gives a full path.
  if (Source->Type == EditorHexFile && ShellCurrentDirGet(NULL) == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_CWD, gDebug1HiiHandle, u"hexedit");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Runs parse, choose, setup, read, key loop and teardown in that order. A failure after the source
// is chosen ends in SHELL_UNSUPPORTED.
SHELL_STATUS EFIAPI HexeditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mHexeditParamList, u"hexedit", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  HEXEDIT_SOURCE Source = {};
  ShellStatus = ChooseSource(Package, &Source);
  if (ShellStatus != SHELL_SUCCESS) {
    if (Source.NewFile != NULL) {
      FreePoolBuffer(Source.NewFile);
    }
    ShellParamFree(Package);
    return ShellStatus;
  }
  // A copy of the last status bar text, made before HexEditorTeardown closes the bar and clears
  // the screen, and printed after it if the run failed.
  CHAR16 *Kept = NULL;
  EFI_STATUS Status = HexEditorSetup();
  if (EFI_ERROR(Status)) {
    gST->ConOut->ClearScreen(gST->ConOut);
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
    ShellPrintHiiFmt(-1, -1, NULL, STR_HEXEDIT_INIT_FAILED, gDebug1HiiHandle);
  } else {
    HexEditorSnapshot();
    switch (Source.Type) {
      case EditorHexMemory:
        // The low 32 bits of the address are what reaches the read.
        Status = BufferImageRead(NULL, NULL, 0, 0, Source.Offset & 0xFFFFFFFFu, Source.Size, EditorHexMemory, FALSE);
        break;
      case EditorHexFile:
        Status = BufferImageRead(Source.FileName, NULL, 0, 0, 0, 0, EditorHexFile, FALSE);
        break;
      default:
        // ChooseSource succeeds only with a type set, so what is left here is the disk.
        Status = BufferImageRead(NULL, Source.DeviceName, Source.Offset, Source.Size, 0, 0, EditorHexDisk, FALSE);
        break;
    }
    if (!EFI_ERROR(Status)) {
      HexEditorDraw();
      Status = HexEditorKeyLoop();
    }
    CONST CHAR16 *Text = StatusBarGetText();
    if (Status != EFI_OUT_OF_RESOURCES && Text != NULL && Text[0] != 0) {
      // StrSize counts the terminator; the two extra characters are the line end. "Saved" takes 12
      // + 4 = 16 bytes.
      UINTN Size = StrSize(Text) + 2 * sizeof(CHAR16);
      Kept = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
      if (Kept != NULL) {
        PrintToUnicodeBuffer(Kept, Size, u"%s\r\n", Text);
      }
    }
  }
  // Runs after a failed setup as well, so it has to cope with parts that were not set up.
  HexEditorTeardown();
  if (!EFI_ERROR(Status)) {
    ShellStatus = SHELL_SUCCESS;
  } else {
    if (Status == EFI_OUT_OF_RESOURCES) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"hexedit");
    } else if (Kept != NULL) {
      ShellPrintFmt(-1, -1, u"%s", Kept);
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_HEXEDIT_UNKNOWN_ERROR, gDebug1HiiHandle);
    }
    ShellStatus = SHELL_UNSUPPORTED;
  }
  if (Kept != NULL) {
    FreePoolBuffer(Kept);
  }
  if (Source.NewFile != NULL) {
    FreePoolBuffer(Source.NewFile);
  }
  // Source.DeviceName and a typed FileName come from Package, so it must last until the editor has
  // ended.
  ShellParamFree(Package);
  return ShellStatus;
}
