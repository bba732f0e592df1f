// What the Debug-1 file commands share: the input/output argument pair, whole-file reads and
// replacing a file's content.
#include "Debug1Commands.h"

// The input has to exist and be a file, while the output only must not be a directory, since it
// may not exist yet. On TRUE the caller owns the buffer in InputName; on FALSE InputName is NULL.
// ShellStatus must hold SHELL_SUCCESS on entry, because the last check reads it to tell whether a
// directory was found.
BOOLEAN Debug1FindFilePair(CONST LIST_LINK *Package, CONST CHAR16 *Name, CHAR16 **InputName,
                           SHELL_STATUS *ShellStatus) {
  *InputName = NULL;
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count != 2) {
    ShellPrintHiiFmt(-1, -1, NULL, Count > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, gDebug1HiiHandle, Name);
    *ShellStatus = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  CONST CHAR16 *InputTyped = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *OutputTyped = ShellParamGetRaw(Package, 2);
  CHAR16 *Found = ShellPathFindFile(InputTyped);
  if (Found == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_NF, gDebug1HiiHandle, Name, InputTyped);
    *ShellStatus = SHELL_NOT_FOUND;
    return FALSE;
  }
  if (ShellPathIsDirectory(Found) == EFI_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_DIR, gDebug1HiiHandle, Name, Found);
    *ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (ShellPathIsDirectory(OutputTyped) == EFI_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_DIR, gDebug1HiiHandle, Name, OutputTyped);
    *ShellStatus = SHELL_INVALID_PARAMETER;
  }
  // Both directory cases meet here, so Found is released in one place.
  if (*ShellStatus != SHELL_SUCCESS) {
    FreePoolBuffer(Found);
    return FALSE;
  }
  *InputName = Found;
  return TRUE;
}

// A read may return fewer bytes than asked, so the loop resumes at Done: with Size 10 and a first
// read of 6, the second asks for 4 at offset 6. It starts at the handle's current position.
EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE File, VOID *Buffer, UINTN Size) {
  UINT8 *Into = static_cast<UINT8 *>(Buffer);
  for (UINTN Done = 0; Done < Size;) {
    UINTN Count = Size - Done;
    EFI_STATUS Status = ShellFileHandleRead(File, &Count, Into + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Count == 0) {
      return EFI_DEVICE_ERROR;  // the file ended before its size
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Debug1ReplaceFileContent(SHELL_FILE_HANDLE File, VOID *Data, UINTN Size) {
  EFI_STATUS Status = ShellFileHandleSetPosition(File, 0);
  UINT8 *From = static_cast<UINT8 *>(Data);
  for (UINTN Done = 0; !EFI_ERROR(Status) && Done < Size;) {
    UINTN Count = Size - Done;
    Status = ShellFileHandleWrite(File, &Count, From + Done);
    // A write that succeeds without moving a byte would repeat forever, so it becomes an error.
    if (!EFI_ERROR(Status) && Count == 0) {
      Status = EFI_DEVICE_ERROR;
    }
    Done += Count;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A longer old file would keep its tail beyond what was written.
  return FileHandleSetSize(static_cast<EFI_FILE_HANDLE>(File), Size);
}
