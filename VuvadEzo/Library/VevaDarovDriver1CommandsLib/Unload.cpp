// unload: a driver image out of memory, after a question unless -n is given.
#include "Driver1Commands.h"

namespace {

// Takes one handle number from the command line, shows the image's details if asked, and unloads
// the image once the user has agreed or -n has made the question needless. After a successful
// parse, the paths through the handler meet at the one ShellParamFree. The parameter count
// includes the command's own name, so a correct call has a count of 2 and the handle text at
// position 1.
constexpr SHELL_PARAM_CHECK kUnloadTable[] = {
    {u"-n", ParamFlag}, {u"-v", ParamFlag}, {u"-verbose", ParamFlag}, {NULL, ParamKindMax}};

}  // namespace

// The dump is printed through %s, so percent signs in it are not read as formats. The text is
// freed here; NULL prints nothing.
VOID UnloadDumpImageInfo(EFI_HANDLE Handle) {
  CHAR16 *Text = ProtocolInfoDump(Handle, &gEfiLoadedImageProtocolGuid, TRUE);
  if (Text != NULL) {
    ShellPrintFmt(-1, -1, u"%s", Text);
    FreePoolBuffer(Text);
  }
}

SHELL_STATUS EFIAPI UnloadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kUnloadTable, u"unload", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = ShellParamCount(Package);
  CONST CHAR16 *Text = ShellParamGetRaw(Package, 1);
  EFI_HANDLE Handle = NULL;
  if (Count > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"unload");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count < 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDriver1HiiHandle, u"unload");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (!Driver1HandleFromText(Text, &Handle)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"unload", Text);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    if (ShellParamGetFlag(Package, u"-v") || ShellParamGetFlag(Package, u"-verbose")) {
      UnloadDumpImageInfo(Handle);
    }
    EFI_STATUS Status = EFI_SUCCESS;
    BOOLEAN Unload = ShellParamGetFlag(Package, u"-n");
    if (!Unload) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_UNLOAD_CONF, gDriver1HiiHandle, UINT32(HandleToIndex(Handle)));
      SHELL_PROMPT_ANSWER *Answer = NULL;
      Status = ShellPromptAsk(PromptYesNo, NULL, reinterpret_cast<VOID **>(&Answer));
      // A refusal leaves Status at success, so the command ends without error; a failed prompt
      // keeps its error for the conversion below.
      Unload = !EFI_ERROR(Status) && Answer != NULL && *Answer == AnswerYes;
      if (Answer != NULL) {
        FreePoolBuffer(Answer);
      }
    }
    if (Unload) {
      // The number is taken before the unload, since the handle may no longer be in the database
      // afterwards.
      UINT32 Index = UINT32(HandleToIndex(Handle));
      Status = gBS->UnloadImage(Handle);
      ShellPrintHiiFmt(-1, -1, NULL, STR_HANDLE_RESULT, gDriver1HiiHandle, u"Unload", Index, Status);
    }
    ShellStatus = Driver1ShellStatus(Status);
  }
  ShellParamFree(Package);
  return ShellStatus;
}
