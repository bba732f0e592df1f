// echo: prints its words, or switches the echo of script lines on or off.
#include "Level3Commands.h"

namespace {

// Joins its words with single spaces and prints them as one line, or sets or reports the shell's
// echo state. The flags are tested first, so words given with -on or -off are not printed, and -on
// wins over -off.
constexpr SHELL_PARAM_CHECK mEchoParamList[] = {{u"-on", ParamFlag}, {u"-off", ParamFlag}, {NULL, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  // Negative numbers are words to print, not flags.
  if (!Level3ParseCommandLine(mEchoParamList, u"echo", TRUE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  if (ShellParamGetFlag(Package, u"-on")) {
    ShellCommandSetEcho(TRUE);
  } else if (ShellParamGetFlag(Package, u"-off")) {
    ShellCommandSetEcho(FALSE);
  } else if (ShellParamGetRaw(Package, 1) == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, ShellCommandGetEcho() ? STR_ECHO_ON : STR_ECHO_OFF, gLevel3HiiHandle);
  } else {
    CHAR16 *Text = NULL;
    UINTN Size = 0;
    CONST CHAR16 *Word;
    for (UINTN Position = 1; (Word = ShellParamGetRaw(Package, Position)) != NULL; Position++) {
      // The space goes before each word but the first, so the text has no leading or trailing
      // blank.
      if ((Position > 1 && ShellStrAppendGrow(&Text, &Size, u" ", 0) == NULL) ||
          ShellStrAppendGrow(&Text, &Size, Word, 0) == NULL) {
        ShellStatus = SHELL_OUT_OF_RESOURCES;
        break;
      }
    }
    // Text can hold the words joined before an append failed; they are freed but not printed, so
    // no partial line appears.
    if (Text != NULL) {
      if (ShellStatus == SHELL_SUCCESS) {
        ShellPrintFmt(-1, -1, u"%s\r\n", Text);
      }
      FreePoolBuffer(Text);
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
