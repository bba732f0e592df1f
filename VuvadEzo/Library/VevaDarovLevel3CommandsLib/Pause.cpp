// pause: waits in a script for a key; 'q' ends the script.
#include "Level3Commands.h"

namespace {

// Holds a running script until the user answers a prompt, and ends the script if the answer is to
// quit. Outside a script it only reports an error.
constexpr SHELL_PARAM_CHECK mPauseParamList[] = {{u"-q", ParamFlag}, {NULL, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI PauseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mPauseParamList, u"pause", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  if (ShellParamGetFlag(Package, u"-?")) {
    ShellParamFree(Package);
    return SHELL_SUCCESS;
  }
  // Tested before the word count, so outside a script this message appears even when there are
  // surplus words.
  if (!gShellProtocol->BatchIsActive()) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gLevel3HiiHandle, u"pause");
    ShellStatus = SHELL_UNSUPPORTED;
  } else if (ShellParamGetRaw(Package, 1) != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gLevel3HiiHandle, u"pause");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    VOID *Response = NULL;
    // With -q the prompt is asked without the library's prompt text.
    EFI_STATUS Status = ShellParamGetFlag(Package, u"-q")
                            ? ShellPromptAsk(PromptQuitContinue, NULL, &Response)
                            : ShellPromptAskHii(PromptQuitContinue, STR_PAUSE_PROMPT, gLevel3HiiHandle, &Response);
    // A failed prompt or a missing answer counts as quitting. The NULL test must stay ahead of the
    // dereference.
    if (EFI_ERROR(Status) || Response == NULL || *static_cast<SHELL_PROMPT_ANSWER *>(Response) == AnswerQuit) {
      ShellCommandRequestExit(TRUE, 0);
      ShellStatus = SHELL_ABORTED;
    }
    // Runs for each outcome, since an answer may have been allocated whether or not the script
    // goes on.
    if (Response != NULL) {
      FreePoolBuffer(Response);
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}
