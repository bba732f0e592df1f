// setsize: sets the size of one or more files, creating the ones that do not exist.
#include "Debug1Commands.h"

namespace {

constexpr CONST CHAR16 *kName = u"setsize";

}  // namespace

// Argument 1 is the size and the arguments after it are the files, which all get that same size.
// The files are handled one at a time and the first failure ends the loop, so those before it keep
// their new size.
SHELL_STATUS EFIAPI SetsizeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(gDebug1EmptyParamList, kName, FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count < 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, kName);
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *SizeText = ShellParamGetRaw(Package, 1);
  // Checked before the first open, so a bad size neither creates nor changes a file.
  if (!ShellIsNumber(SizeText, FALSE, FALSE)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SET_SIZE_NO_SIZE, gDebug1HiiHandle, kName);
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 NewSize = ShellTextToUintn(SizeText);
  // For "setsize 100 a b" Count is 3 and the files are at 2 and 3, so Count itself is a valid
  // index.
  for (UINTN Index = 2; Index <= Count && ShellStatus == SHELL_SUCCESS; Index++) {
    CONST CHAR16 *FileName = ShellParamGetRaw(Package, Index);
    SHELL_FILE_HANDLE File = NULL;
    // The first try leaves out the create flag; any error, not just a missing file, leads to the
    // second try with it.
    EFI_STATUS Status = ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    if (EFI_ERROR(Status)) {
      Status = ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                   0);
    }
    if (EFI_ERROR(Status) || File == NULL) {
      if (Index == 2) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_SET_SIZE_NO_FILE, gDebug1HiiHandle, kName);
      } else {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN, gDebug1HiiHandle, kName, FileName);
      }
      ShellStatus = SHELL_INVALID_PARAMETER;
      break;
    }
    Status = FileHandleSetSize(static_cast<EFI_FILE_HANDLE>(File), NewSize);
    if (Status == EFI_VOLUME_FULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SET_SIZE_VOLUME_FULL, gDebug1HiiHandle, kName);
      ShellStatus = SHELL_VOLUME_FULL;
    } else if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SET_SIZE_FAILED, gDebug1HiiHandle, kName, FileName);
      ShellStatus = SHELL_INVALID_PARAMETER;
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, STR_SET_SIZE_DONE, gDebug1HiiHandle, FileName);
    }
    // Reached after a failed resize too, so the file is closed before the loop condition sees the
    // error and stops.
    ShellFileHandleClose(&File);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
